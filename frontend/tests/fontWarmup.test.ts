// The faces looked up at start: every size the style sheet sets, plain and bold, in the rule's family.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { facesOf, warmFonts } from '../src/lib/fontWarmup';

function sheet(css: string) {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.appendChild(style);
  return style;
}

afterEach(() => {
  document.head.querySelectorAll('style').forEach((s) => s.remove());
  vi.useRealTimers();
});

describe('font warm-up', () => {
  it('takes each size a rule sets, with its weight and family, and bold', () => {
    sheet(`
      :root { font-family: Page, sans-serif; font-size: 16px; }
      .detail { font-size: 10px; }
      .label { font-size: 13px; font-weight: 600; }
      .bold { font-size: 13px; font-weight: 700; }
      code { font-family: Mono, monospace; font-size: 13px; }
      .tile { font-weight: 600; }
      button, input { font: inherit; }
      .larger { font-size: larger; }
      @media (max-width: 1200px) { .detail { font-size: 9px; } }
    `);
    const faces = facesOf(document.styleSheets, 'Page, sans-serif').map((f) => `${f.weight} ${f.size} ${f.family}`);
    expect(faces.sort()).toEqual(
      [
        '400 16px Page, sans-serif', '700 16px Page, sans-serif',
        '400 10px Page, sans-serif', '700 10px Page, sans-serif',
        '600 13px Page, sans-serif', '700 13px Page, sans-serif',
        '400 13px Mono, monospace', '700 13px Mono, monospace',
        '400 9px Page, sans-serif', '700 9px Page, sans-serif',
      ].sort(),
    );
  });

  it('lays the faces out one a step, hidden, and leaves nothing behind', () => {
    vi.useFakeTimers();
    sheet('.a { font-size: 10px; } .b { font-size: 12px; }');
    const before = document.body.childElementCount;
    warmFonts();
    const box = document.body.lastElementChild as HTMLElement;
    expect(box.getAttribute('aria-hidden')).toBe('true');
    expect(box.style.visibility).toBe('hidden');
    expect(box.childElementCount).toBe(1);
    vi.advanceTimersByTime(16);
    expect(box.childElementCount).toBe(2);
    vi.runAllTimers();
    expect(document.body.childElementCount).toBe(before);
  });
});
