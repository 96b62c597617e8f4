// The cost price field of one SKU, shared by the cost-price prompt and the
// cost manager: a rupee sign inside its left edge, decimal keyboard, and the
// label and data-sku that tests and the views look it up by.

/**
 * `boxClass` sizes the field's box; `darkFill` is its dark-mode background,
 * matched to the surface it sits on. The handlers get the DOM events.
 */
export function CostPriceInput({ sku, value, placeholder, boxClass, darkFill, onInput, onBlur }) {
  return (
    <div class={`relative ${boxClass}`}>
      <span class="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-sm text-zinc-400">₹</span>
      <input
        type="text"
        inputMode="decimal"
        data-sku={sku}
        aria-label={'Cost price of ' + sku}
        value={value}
        placeholder={placeholder}
        onInput={onInput}
        onBlur={onBlur}
        class={`tabular w-full rounded-md border border-zinc-300 bg-white py-1.5 pr-2.5 pl-6 text-right text-sm text-zinc-900 placeholder:text-zinc-400 focus:border-[var(--bar)] focus:outline-none dark:border-zinc-700 ${darkFill} dark:text-zinc-100`}
      />
    </div>
  );
}
