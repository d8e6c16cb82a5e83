// The export run's transitions, one row per action and starting state.
import { describe, expect, it } from 'vitest';
import { exportRunReducer, IDLE_RUN, type ExportRun, type ExportRunAction } from '../src/lib/exportRun';
import type { ExportResult } from '../src/lib/types';

const ok = (id: string, variant: string): ExportResult => ({ id, variant, path: `/out/${id}-${variant}.webp`, bytes: 10, error: '' });
const bad = (id: string, variant: string): ExportResult => ({ id, variant, path: '', bytes: 0, error: 'Disk full' });

const a1 = ok('a', '1');
const a2 = ok('a', '2');
const running: ExportRun = { running: true, total: 4, lastProgress: { done: 2, total: 4, result: a2 }, results: [a1, a2], folder: '/out' };
const finished: ExportRun = { ...running, running: false };

const cases: [string, ExportRun, ExportRunAction, ExportRun][] = [
  ['start forgets the last run', finished, { type: 'start', folder: '/new', total: 6 }, { running: true, total: 6, lastProgress: null, results: [], folder: '/new' }],
  [
    'a progress event appends its result',
    running,
    { type: 'progress', progress: { done: 3, total: 4, result: ok('b', '1') } },
    { ...running, lastProgress: { done: 3, total: 4, result: ok('b', '1') }, results: [a1, a2, ok('b', '1')] },
  ],
  [
    'a progress event replaces the entry of the same file',
    running,
    { type: 'progress', progress: { done: 3, total: 4, result: bad('a', '1') } },
    { ...running, lastProgress: { done: 3, total: 4, result: bad('a', '1') }, results: [a2, bad('a', '1')] },
  ],
  [
    'the answer replaces the results and counts against the started total',
    running,
    { type: 'finish', results: [a1, a2, bad('b', '1')] },
    { ...running, running: false, lastProgress: { done: 3, total: 4, result: bad('b', '1') }, results: [a1, a2, bad('b', '1')] },
  ],
  ['an empty answer leaves no progress', running, { type: 'finish', results: [] }, { ...running, running: false, lastProgress: null, results: [] }],
  ['a failure ends the run and keeps its total', { ...running, lastProgress: null, results: [] }, { type: 'fail' }, { ...running, running: false, lastProgress: null, results: [] }],
  ['clearing forgets the figures but not the folder', finished, { type: 'clear' }, { ...IDLE_RUN, folder: '/out' }],
];

describe('export run', () => {
  it.each(cases)('%s', (_name, before, action, after) => {
    const frozen = Object.freeze({ ...before, results: Object.freeze([...before.results]) as ExportResult[] });
    expect(exportRunReducer(frozen, action)).toEqual(after);
  });
});
