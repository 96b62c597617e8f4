// Long lists keep every row but put in the document only the rows near the
// viewport, so a catalogue of tens of thousands of SKUs draws and scrolls as
// fast as a short one. The arithmetic (row positions, measured heights, the
// range in view) is @tanstack/virtual-core's; this file binds it to Preact
// components and to the page's scroll column.
//
// State that a row shows (typed prices, "saving…" marks, timers) lives in the
// component above the rows, so a row that scrolls out and back in draws the
// same. The row that holds the focus is kept in the document while it is out
// of view, so typing, its blur and its save timer go on as if nothing moved.
import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import {
  Virtualizer,
  elementScroll,
  measureElement,
  observeElementOffset,
  observeElementRect,
} from '@tanstack/virtual-core';

// The element that scrolls the list: the page's scroll column, which carries
// `data-scroll-root` (the wrappers that scroll tables sideways compute as
// scrolling too, but never scroll vertically), else the document.
function scrollParent(el) {
  if (!el) return null;
  return el.closest('[data-scroll-root]') || el.ownerDocument.scrollingElement || el.ownerDocument.documentElement;
}

// Where the list begins inside the scrolled content, in CSS pixels.
function listOffset(list, scroller) {
  if (!list || !scroller || list === scroller) return 0;
  const top = list.getBoundingClientRect().top;
  const doc = scroller.ownerDocument;
  if (scroller === doc.scrollingElement || scroller === doc.documentElement) {
    return Math.round(top + (doc.defaultView.scrollY || 0));
  }
  return Math.round(top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop);
}

// The rows drawn: those in view and `overscan` rows either side, widened to
// whole blocks of `block` rows, so the drawn rows change once a block rather
// than at every row that scrolls past.
function blockRange({ startIndex, endIndex, overscan, count }, block) {
  if (count === 0) return [];
  const first = Math.floor(Math.max(0, startIndex - overscan) / block) * block;
  const last = Math.min(count - 1, Math.ceil((endIndex + overscan + 1) / block) * block - 1);
  const indexes = [];
  for (let i = first; i <= last; i++) indexes.push(i);
  return indexes;
}

// What a drawing shows: the rows drawn and where they and the list end. A
// change of the virtualizer that leaves it alone (a scroll within the drawn
// block) draws nothing.
function drawnShape(instance) {
  const items = instance.getVirtualItems();
  if (items.length === 0) return '0:' + instance.getTotalSize();
  const first = items[0];
  const last = items[items.length - 1];
  return `${first.index}:${first.start}:${last.index}:${last.end}:${items.length}:${instance.getTotalSize()}`;
}

/**
 * Virtual rows of a list of `count` rows.
 *
 * - `estimateSize(index)`: a row's height in CSS pixels before it is measured.
 * - `ownScroller`: the list element itself scrolls (a panel); otherwise the
 *   page's scroll column does and the list may sit anywhere in it.
 *
 * Gives `listRef` (the element where the list begins: its scroller when
 * `ownScroller`), `measure` (the ref of every drawn row, which carries
 * `data-index`), `slots` (in order: {index, key} of a drawn row or
 * {gap: px, key} of the space of rows not drawn), `focusProps` (handlers for the
 * list element that keep the focused row drawn).
 */
export function useVirtualRows({ count, estimateSize, overscan = 4, block = 16, ownScroller = false }) {
  const listRef = useRef(null);
  const shapeRef = useRef('');
  const scrollerRef = useRef(null);
  const marginRef = useRef(0);
  const focusedRef = useRef(null);
  const [, redraw] = useReducer((n) => n + 1, 0);

  const checkMargin = () => {
    if (ownScroller) return;
    const margin = listOffset(listRef.current, scrollerRef.current);
    if (margin !== marginRef.current) {
      marginRef.current = margin;
      redraw();
    }
  };
  // After a drawing, the list's place is read in the next frame, where the
  // layout is done once anyway, rather than forcing one in the middle.
  const frameRef = useRef(0);
  const checkMarginSoon = () => {
    const win = listRef.current?.ownerDocument.defaultView;
    if (ownScroller || frameRef.current || !win) return;
    frameRef.current = win.requestAnimationFrame(() => {
      frameRef.current = 0;
      checkMargin();
    });
  };

  const options = {
    count,
    estimateSize,
    overscan,
    // Before the list's place is known, its first block of rows is drawn
    // (as for a list below the fold, or at the top of its own panel), so a
    // first drawing is most often laid out once, with the rows it keeps.
    initialRect: { width: 0, height: 1 },
    scrollMargin: marginRef.current,
    getScrollElement: () => {
      if (!listRef.current) return null;
      if (!scrollerRef.current || !scrollerRef.current.contains(listRef.current)) {
        scrollerRef.current = ownScroller ? listRef.current : scrollParent(listRef.current);
      }
      return scrollerRef.current;
    },
    // A scroller without a size yet (not laid out) counts as the window's height.
    observeElementRect: (instance, cb) =>
      observeElementRect(instance, (rect) => {
        checkMargin();
        const win = instance.targetWindow;
        cb(rect.height > 0 ? rect : { width: rect.width, height: win ? win.innerHeight : 0 });
      }),
    observeElementOffset: (instance, cb) =>
      observeElementOffset(instance, (offset, isScrolling) => {
        checkMargin();
        cb(offset, isScrolling);
      }),
    scrollToFn: elementScroll,
    // Heights come from the resize observer once the frame is laid out; a
    // row just drawn keeps its last height or its estimate until then, so
    // drawing rows never forces a layout. A row without a layout box keeps
    // its estimate. A table row's height shares its collapsed border with
    // the rows beside it and rounds a pixel either way as neighbours come
    // and go; a change of one pixel keeps the height known, so drawing new
    // rows does not set off another drawing.
    measureElement: (element, entry, instance) => {
      const index = instance.indexFromElement(element);
      const known = instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? estimateSize(index);
      if (!entry) return known;
      const measured = measureElement(element, entry, instance) || estimateSize(index);
      return Math.abs(measured - known) <= 1 ? known : measured;
    },
    rangeExtractor: (range) => {
      const indexes = blockRange(range, block);
      const focused = focusedRef.current;
      if (focused === null || focused >= range.count || indexes.includes(focused)) return indexes;
      return [...indexes, focused].sort((a, b) => a - b);
    },
    onChange: (instance) => {
      const shape = drawnShape(instance);
      if (shape === shapeRef.current) return;
      shapeRef.current = shape;
      redraw();
    },
  };
  const [virtualizer] = useState(() => new Virtualizer(options));
  virtualizer.setOptions(options);

  useLayoutEffect(() => {
    const unmount = virtualizer._didMount();
    return () => {
      if (frameRef.current) cancelAnimationFrame(frameRef.current);
      frameRef.current = 0;
      unmount();
    };
  }, []);
  useLayoutEffect(() => {
    virtualizer._willUpdate();
    checkMarginSoon();
  });

  shapeRef.current = drawnShape(virtualizer);
  const slots = [];
  const base = marginRef.current;
  let cursor = 0;
  // Each gap keeps its key (before the rows, between them where the focused
  // row is kept, after them) so a drawing never moves one in the document.
  const gap = (height, key) => slots.push({ gap: height, key });
  for (const item of virtualizer.getVirtualItems()) {
    const start = item.start - base;
    if (start > cursor) gap(start - cursor, slots.length === 0 ? 'gap-before' : 'gap-between');
    slots.push({ index: item.index, key: item.key });
    cursor = Math.max(cursor, item.end - base);
  }
  const total = virtualizer.getTotalSize();
  if (total > cursor) gap(total - cursor, 'gap-after');

  const indexOf = (event) => {
    const row = event.target?.closest?.('[data-index]');
    return row ? Number(row.getAttribute('data-index')) : null;
  };
  const focusProps = {
    onfocusin: (event) => {
      focusedRef.current = indexOf(event);
    },
    onfocusout: (event) => {
      // Focus moving to another row of the list is caught by its focusin.
      if (indexOf(event) === focusedRef.current) focusedRef.current = null;
    },
  };

  return { listRef, measure: virtualizer.measureElement, slots, focusProps, virtualizer };
}

/** The space of table rows that are not drawn, as one empty row. */
export function GapRow({ height, columns }) {
  return (
    <tr aria-hidden="true" data-gap="">
      <td colSpan={columns} style={{ height: height + 'px', padding: 0, border: 0 }} />
    </tr>
  );
}

/** The space of list items that are not drawn, as one empty item. */
export function GapItem({ height }) {
  return <li aria-hidden="true" data-gap="" style={{ height: height + 'px', padding: 0, border: 0 }} />;
}
