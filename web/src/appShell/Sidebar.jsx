// The navigation column: product word, the three views, theme and version.
import { useEffect, useState } from 'preact/hooks';
import { LayoutDashboard, Moon, Sun, Tags, Upload } from 'lucide-preact';
import { app } from '../platform/bridge.js';

export const navItems = [
  { id: 'upload', label: 'Upload reports', icon: Upload },
  { id: 'skuManager', label: 'SKU costs', icon: Tags },
  { id: 'dashboard', label: 'Dashboard', icon: LayoutDashboard },
];

export function Sidebar({ active, onNavigate, dark, onToggleDark }) {
  const [version, setVersion] = useState(null);
  useEffect(() => {
    let present = true;
    Promise.resolve()
      .then(() => app.getVersion())
      .then(
        (v) => {
          if (present && v) setVersion(String(v));
        },
        () => {},
      );
    return () => {
      present = false;
    };
  }, []);

  return (
    <aside class="flex w-56 shrink-0 flex-col border-r border-zinc-200 bg-zinc-50 dark:border-zinc-800 dark:bg-zinc-900">
      <div class="flex items-center gap-2.5 px-5 pt-6 pb-5">
        <img src="/favicon.svg" alt="" class="h-8 w-8 shrink-0" />
        <div class="min-w-0">
          <p class="text-base leading-tight font-semibold tracking-tight text-zinc-900 dark:text-zinc-50">Tallyfin</p>
          <p class="text-xs text-zinc-500 dark:text-zinc-400">India seller edition</p>
        </div>
      </div>
      <nav class="flex flex-col gap-0.5 px-3">
        {navItems.map((item) => {
          const Icon = item.icon;
          const on = item.id === active;
          return (
            <button
              key={item.id}
              type="button"
              aria-current={on ? 'page' : undefined}
              onClick={() => onNavigate(item.id)}
              class={
                'flex items-center gap-2.5 rounded-lg px-3 py-2 text-left text-sm font-medium transition-colors ' +
                (on
                  ? 'bg-white text-zinc-900 shadow-sm ring-1 ring-zinc-200 dark:bg-zinc-800 dark:text-zinc-50 dark:ring-zinc-700'
                  : 'text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900 dark:text-zinc-400 dark:hover:bg-zinc-800/60 dark:hover:text-zinc-100')
              }
            >
              <Icon
                class="h-4 w-4 shrink-0"
                style={on ? { color: 'var(--bar)' } : undefined}
                aria-hidden="true"
              />
              {item.label}
            </button>
          );
        })}
      </nav>
      <div class="mt-auto px-3 pb-4">
        <button
          type="button"
          onClick={onToggleDark}
          class="flex w-full items-center gap-2.5 rounded-lg px-3 py-2 text-left text-sm font-medium text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900 dark:text-zinc-400 dark:hover:bg-zinc-800/60 dark:hover:text-zinc-100"
        >
          {dark ? <Sun class="h-4 w-4" aria-hidden="true" /> : <Moon class="h-4 w-4" aria-hidden="true" />}
          {dark ? 'Light mode' : 'Dark mode'}
        </button>
        {version && <p class="mt-2 px-3 text-xs text-zinc-400 dark:text-zinc-500">{'Version ' + version}</p>}
      </div>
    </aside>
  );
}
