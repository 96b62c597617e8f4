// The page's shared building blocks: header, section, buttons and table cells.

/** A title line with the icon in the accent colour, an optional subtitle and right-hand content. */
export function PageHeader({ icon: Icon, title, subtitle, meta }) {
  return (
    <header class="flex items-start justify-between gap-x-6">
      <div class="min-w-0 flex-1">
        <h1 class="flex items-center gap-2.5 text-2xl font-semibold tracking-tight text-zinc-900 dark:text-zinc-50">
          {Icon && <Icon class="h-6 w-6 shrink-0" style={{ color: 'var(--bar)' }} aria-hidden="true" />}
          <span class="min-w-0">{title}</span>
        </h1>
        {subtitle && <p class="mt-1.5 text-sm text-zinc-500 dark:text-zinc-400">{subtitle}</p>}
      </div>
      {meta && <div class="flex shrink-0 flex-wrap items-center gap-2">{meta}</div>}
    </header>
  );
}

/** A block under a thin rule with a small muted heading and an optional action at its right. */
export function Section({ title, action, children }) {
  return (
    <section class="mt-8 border-t border-zinc-200 pt-5 dark:border-zinc-800">
      {(title || action) && (
        <div class="mb-4 flex items-center justify-between gap-4">
          {title && (
            <h2 class="text-sm font-semibold text-zinc-500 dark:text-zinc-400">
              {title}
            </h2>
          )}
          {action}
        </div>
      )}
      {children}
    </section>
  );
}

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium ' +
  'whitespace-nowrap transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 ' +
  'focus-visible:outline-[var(--bar)]';

/** A filled button with an optional icon, greyed and inert when disabled. */
export function PrimaryButton({ onClick, disabled, icon: Icon, children, className = '' }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      class={
        `${buttonBase} bg-[var(--bar)] text-white shadow-sm hover:brightness-110 ` +
        'disabled:cursor-not-allowed disabled:bg-zinc-200 disabled:text-zinc-400 disabled:shadow-none ' +
        `disabled:hover:brightness-100 dark:disabled:bg-zinc-800 dark:disabled:text-zinc-500 ${className}`
      }
    >
      {Icon && <Icon class="h-4 w-4" aria-hidden="true" />}
      {children}
    </button>
  );
}

/** An outlined button. */
export function SecondaryButton({ onClick, icon: Icon, children }) {
  return (
    <button
      type="button"
      onClick={onClick}
      class={
        `${buttonBase} border border-zinc-300 bg-white text-zinc-700 hover:bg-zinc-50 ` +
        'dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-200 dark:hover:bg-zinc-800'
      }
    >
      {Icon && <Icon class="h-4 w-4" aria-hidden="true" />}
      {children}
    </button>
  );
}

/** A table header cell, aligned left (the default) or right. */
export function HeaderCell({ children, align = 'left', className = '' }) {
  return (
    <th
      scope="col"
      class={`px-3 py-2 text-xs font-medium whitespace-nowrap ${align === 'right' ? 'text-right' : 'text-left'} ${className}`}
    >
      {children}
    </th>
  );
}

/** The header row of a table: muted text over a bottom rule. */
export const headerRowClass =
  'border-b border-zinc-200 text-zinc-500 dark:border-zinc-800 dark:text-zinc-400';

/** A body row of a table: a fainter bottom rule. */
export const bodyRowClass = 'border-b border-zinc-100 last:border-b-0 dark:border-zinc-800/70';

/** A SKU over its product name, when it has one; both are cut short to fit the cell. */
export function SkuName({ sku, productName }) {
  return (
    <>
      <div class="truncate font-medium text-zinc-900 dark:text-zinc-100">{sku}</div>
      {productName && (
        <div class="truncate text-xs text-zinc-500 dark:text-zinc-400" title={productName}>
          {productName}
        </div>
      )}
    </>
  );
}

/** A link-style button. */
export function LinkButton({ onClick, children, className = '' }) {
  return (
    <button
      type="button"
      onClick={onClick}
      class={`text-sm font-medium text-[var(--bar)] hover:underline ${className}`}
    >
      {children}
    </button>
  );
}
