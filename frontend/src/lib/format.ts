// Small text helpers shared by the regions.

export function sizeText(bytes: number): string {
  if (bytes < 1048576) return (bytes / 1024).toFixed(1) + ' KB';
  return (bytes / 1048576).toFixed(2) + ' MB';
}

export function plural(count: number, one: string, many: string): string {
  return count === 1 ? one : many;
}
