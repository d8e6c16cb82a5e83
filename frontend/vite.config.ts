// Build and unit-test settings for the page that the desktop program embeds.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [
    react(),
    {
      // Same-origin files under the program's own scheme need no CORS mode.
      name: 'drop-crossorigin',
      transformIndexHtml: (html: string) => html.replace(/ crossorigin/g, ''),
    },
  ],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The program embeds exactly one script and one style sheet.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
  },
});
