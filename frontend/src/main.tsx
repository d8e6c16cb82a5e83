// Entry: renders the root component once into #root, then looks up the page's fonts.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { warmFonts } from './lib/fontWarmup';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
// After the first frame: the page shows at once, and what is looked up later is not on screen yet.
requestAnimationFrame(() => setTimeout(() => warmFonts(), 0));
