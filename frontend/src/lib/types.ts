// Records exchanged with the backend and the page's own setting shapes.

import type { Format } from './formats';

export type { Format };
export type Mode = 'simple' | 'advance';
export type Theme = 'dark' | 'light';

export interface Options {
  format: Format;
  quality: number;
  lossless: boolean;
  width: number;
  height: number;
  upscale: boolean;
  crop: boolean;
  cropWidth: number;
  cropHeight: number;
  anchor: string;
  background: string;
  flatten: boolean;
  metadata: boolean;
  padding: number;
  paddingColor: string;
}

export interface Operations {
  resize: boolean;
  crop: boolean;
  background: boolean;
}

export interface SavedPreset {
  name: string;
  options: Options;
  operations?: Operations;
}

export interface ImageItem {
  id: string;
  name: string;
  title: string;
  width: number;
  height: number;
  bytes: number;
  thumbnail: string;
}

export interface ImportResult {
  items: ImageItem[];
  errors: string[];
}

export interface Preview {
  url: string;
  width: number;
  height: number;
  bytes: number;
  filename: string;
}

export interface ExportVariant {
  key: string;
  options: Options;
}

export interface ExportItem {
  id: string;
  title: string;
}

// The backend's top-level `options` serves only requests without variants; the page always sends variants.
export interface ExportRequest {
  items: ExportItem[];
  directory: string;
  variants: ExportVariant[];
}

export interface ExportResult {
  id: string;
  path: string;
  bytes: number;
  error: string;
  variant: string;
}

export interface Progress {
  done: number;
  total: number;
  result: ExportResult;
}

export interface VariantPreview {
  key: string;
  preview: Preview;
}

export interface PreviewSet {
  original: Preview | null;
  variants: VariantPreview[];
}
