// Display-only prediction of the file-name slug the backend derives from a title.

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/;

export function displaySlug(text: string): string {
  let s = text.replace(/đ/g, 'd').replace(/Đ/g, 'D');
  s = s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
  s = s.replace(/[^a-z0-9]+/g, '-');
  if (s.startsWith('-')) s = s.slice(1);
  if (s.endsWith('-')) s = s.slice(0, -1);
  s = s.slice(0, 160);
  if (s.endsWith('-')) s = s.slice(0, -1);
  if (s === '') s = 'anh';
  if (RESERVED.test(s)) s = 'anh-' + s;
  return s;
}
