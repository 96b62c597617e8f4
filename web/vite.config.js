import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import tailwindcss from '@tailwindcss/vite';

// The page is embedded into the program and served from memory under one
// origin, so assets are referenced by absolute paths from the root. The
// program embeds exactly one script and one stylesheet (plus the two SVGs
// of public/), so nothing is split into further chunks.
export default defineConfig({
  plugins: [preact(), tailwindcss()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    setupFiles: ['src/test-setup.js'],
  },
});
