// Version presets, crop anchors, ratio and swatch choices, and the variant list sent to the backend.
import type { ExportVariant, Mode, Operations, Options } from './types';

export interface VersionPreset {
  key: string;
  name: string;
  size: string;
  width: number;
  height: number;
  ratio: [number, number] | null;
}

export const VERSION_PRESETS: readonly VersionPreset[] = [
  { key: 'original', name: 'Original size', size: 'Keep original dimensions', width: 0, height: 0, ratio: null },
  { key: 'article', name: 'Article', size: '1200 px wide · keep aspect ratio', width: 1200, height: 0, ratio: null },
  { key: 'large', name: 'Large', size: '1920 px wide · keep aspect ratio', width: 1920, height: 0, ratio: null },
  { key: 'product', name: 'Product', size: '800 × 800 px', width: 800, height: 800, ratio: [1, 1] },
  { key: 'social-square', name: 'Social square', size: '1080 × 1080 px', width: 1080, height: 1080, ratio: [1, 1] },
  { key: 'portrait', name: 'Portrait', size: '1080 × 1350 px', width: 1080, height: 1350, ratio: [4, 5] },
  { key: 'social-share', name: 'Social share', size: '1200 × 630 px', width: 1200, height: 630, ratio: [1200, 630] },
];

export const VERSION_KEYS = VERSION_PRESETS.map((v) => v.key);

export const ANCHORS: readonly { anchor: string; label: string; glyph: string }[] = [
  { anchor: 'top-left', label: 'Top left', glyph: '↖' },
  { anchor: 'top-center', label: 'Top center', glyph: '↑' },
  { anchor: 'top-right', label: 'Top right', glyph: '↗' },
  { anchor: 'center-left', label: 'Center left', glyph: '←' },
  { anchor: 'center', label: 'Center center', glyph: '●' },
  { anchor: 'center-right', label: 'Center right', glyph: '→' },
  { anchor: 'bottom-left', label: 'Bottom left', glyph: '↙' },
  { anchor: 'bottom-center', label: 'Bottom center', glyph: '↓' },
  { anchor: 'bottom-right', label: 'Bottom right', glyph: '↘' },
];

export const RATIOS = ['1:1', '4:3', '3:2', '16:9', '4:5', '9:16'];

export const SWATCHES = ['#ffffff', '#f5f1e8', '#e9edf2', '#000000'];

export function buildVariants(mode: Mode, options: Options, operations: Operations, versionKeys: readonly string[]): ExportVariant[] {
  if (mode === 'advance') {
    return [
      {
        key: '',
        options: {
          ...options,
          width: operations.resize ? options.width : 0,
          height: operations.resize ? options.height : 0,
          upscale: operations.resize && options.upscale,
          crop: operations.crop,
          flatten: operations.background,
          background: operations.background ? options.background : '#ffffff',
        },
      },
    ];
  }
  return VERSION_PRESETS.filter((v) => versionKeys.includes(v.key)).map((v) => ({
    key: v.key,
    options: {
      ...options,
      width: v.width,
      height: v.height,
      crop: v.ratio !== null,
      cropWidth: v.ratio ? v.ratio[0] : 1,
      cropHeight: v.ratio ? v.ratio[1] : 1,
      upscale: true,
      flatten: false,
      background: '#ffffff',
    },
  }));
}
