// Test set-up: DOM matchers, clean storage and bridge between tests.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import '@testing-library/jest-dom/vitest';

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.pictavo;
  document.documentElement.removeAttribute('data-theme');
});
