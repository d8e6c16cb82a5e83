// Default processing options and operation switches.
import type { Operations, Options } from './types';

export const DEFAULT_OPTIONS: Options = {
  format: 'webp',
  quality: 80,
  lossless: false,
  width: 0,
  height: 0,
  upscale: false,
  crop: false,
  cropWidth: 1,
  cropHeight: 1,
  anchor: 'center',
  background: '#ffffff',
  flatten: false,
  metadata: true,
  padding: 0,
  paddingColor: '#ffffff',
};

export const NO_OPERATIONS: Operations = { resize: false, crop: false, background: false };
