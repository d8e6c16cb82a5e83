// The output formats the page offers and the input formats it accepts, one list each. The
// backend has the same lists (src/imagecore/formats/output_formats.cpp, input_formats.cpp).

export const OUTPUT_FORMATS = [
  { name: 'jpg', label: 'JPG', extension: 'jpg', lossless: false },
  { name: 'webp', label: 'WebP', extension: 'webp', lossless: true },
] as const;

export type OutputFormat = (typeof OUTPUT_FORMATS)[number];
export type Format = OutputFormat['name'];

// Undefined for a name no row has (settings stored by hand).
export function outputFormat(name: string): OutputFormat | undefined {
  return OUTPUT_FORMATS.find((f) => f.name === name);
}

export const INPUT_FORMATS = ['JPG', 'PNG', 'WebP'] as const;

// "JPG, PNG and WebP"
export function inputFormatsText(): string {
  return INPUT_FORMATS.slice(0, -1).join(', ') + ' and ' + INPUT_FORMATS[INPUT_FORMATS.length - 1];
}
