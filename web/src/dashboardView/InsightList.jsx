// "What needs attention": one entry per finding, most severe first.
import { CircleCheck, Info, TriangleAlert } from 'lucide-preact';

export const severityStyles = {
  critical: { icon: TriangleAlert, colour: 'text-red-600 dark:text-red-400' },
  warning: { icon: Info, colour: 'text-amber-600 dark:text-amber-400' },
  good: { icon: CircleCheck, colour: 'text-emerald-600 dark:text-emerald-400' },
};

export function InsightList({ insights }) {
  if (!insights || insights.length === 0) return null;
  return (
    <ul class="divide-y divide-zinc-100 overflow-hidden rounded-xl border border-zinc-200 bg-white dark:divide-zinc-800 dark:border-zinc-800 dark:bg-zinc-900">
      {insights.map((insight) => {
        const style = severityStyles[insight.severity] ?? severityStyles.warning;
        const Icon = style.icon;
        return (
          <li key={insight.id} data-insight={insight.id} class="flex gap-3 px-4 py-3">
            <Icon class={`mt-0.5 h-5 w-5 shrink-0 ${style.colour}`} aria-hidden="true" />
            <div class="min-w-0">
              <p class="text-sm font-medium text-zinc-900 dark:text-zinc-50">{insight.title}</p>
              <p class="mt-0.5 text-sm text-zinc-600 dark:text-zinc-400">{insight.detail}</p>
            </div>
          </li>
        );
      })}
    </ul>
  );
}
