// The format tiles and the accepted-file texts come from the page's format lists.
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { EmptyCanvas } from '../src/components/EmptyCanvas';
import { FormatSection } from '../src/components/FormatSection';
import { inputFormatsText, OUTPUT_FORMATS } from '../src/lib/formats';
import { DEFAULT_OPTIONS } from '../src/lib/options';
import type { Options } from '../src/lib/types';

function Section({ start }: { start: Partial<Options> }) {
  const [options, setOptions] = useState<Options>({ ...DEFAULT_OPTIONS, ...start });
  return <FormatSection options={options} onOptions={(patch) => setOptions((o) => ({ ...o, ...patch }))} />;
}

describe('format lists', () => {
  it('shows one tile a format and the lossless switch only where the format has one', () => {
    render(<Section start={{ format: 'jpg', lossless: true }} />);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(OUTPUT_FORMATS.map((f) => f.label));
    for (const format of OUTPUT_FORMATS) {
      fireEvent.click(screen.getByRole('button', { name: format.label }));
      expect(screen.getByRole('button', { name: format.label })).toHaveAttribute('aria-pressed', 'true');
      expect(screen.queryByRole('checkbox', { name: 'Lossless' }) !== null).toBe(format.lossless);
      // A lossless encode has no quality; a format without that mode ignores the switch.
      expect(screen.getByRole('slider', { name: 'Quality' })).toHaveProperty('disabled', format.lossless);
    }
  });

  it('names the accepted files from one list in both places', () => {
    expect(inputFormatsText()).toBe('JPG, PNG and WebP');
    render(<EmptyCanvas busy={false} logCount={0} onAdd={() => {}} onViewLogs={() => {}} />);
    expect(screen.getByText('JPG · PNG · WebP / up to 80 MB and 40 MP per image')).toBeInTheDocument();
  });
});
