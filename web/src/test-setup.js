// Test set-up for the page's unit tests under jsdom.
//
// Preact schedules effects after the next paint with requestAnimationFrame
// and a 100 ms fallback timer that calls cancelAnimationFrame. When that timer
// fires after a test file's jsdom window is gone it throws; scheduling effects
// on a plain timer keeps them asynchronous without touching the window.
import { options } from 'preact';

options.requestAnimationFrame = (callback) => setTimeout(callback, 0);
