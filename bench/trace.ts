// Renderer CPU time read from a Chromium trace (playwright-core's `startTracing` with the
// `toplevel`, `blink.user_timing` and `loading` categories): what a page cost between its
// navigation and a performance mark, whatever the machine's load made the wall time.
import { readFileSync, rmSync } from 'node:fs';

export interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  tdur?: number;
  args?: { data?: { documentLoaderURL?: string } };
}

/** The events of a trace file, which is then removed. */
export function takeTrace(path: string): TraceEvent[] {
  const trace = JSON.parse(readFileSync(path, 'utf8')) as { traceEvents: TraceEvent[] } | TraceEvent[];
  rmSync(path, { force: true });
  return Array.isArray(trace) ? trace : trace.traceEvents;
}

/**
 * CPU time in ms of the renderer that loaded the page whose address `isPage` accepts, from its
 * navigation start to the mark: its main thread, and its pool threads (script streaming and
 * background compilation among them).
 */
export function rendererCpu(
  events: TraceEvent[],
  isPage: (url: string) => boolean,
  mark: string,
): { main: number; pool: number } {
  const start = events.find(
    (e) => e.name === 'navigationStart' && isPage(e.args?.data?.documentLoaderURL ?? ''),
  );
  const end = events.find((e) => e.name === mark);
  if (!start || !end) throw new Error(`the trace lacks the navigation start or the mark ${mark}`);
  let main = 0;
  let pool = 0;
  for (const e of events) {
    if (e.ph !== 'X' || e.pid !== start.pid || e.tdur === undefined || !e.dur) continue;
    const onMain = e.tid === start.tid && e.name === 'ThreadControllerImpl::RunTask';
    if (!onMain && e.name !== 'ThreadPool_RunTask') continue;
    const from = Math.max(e.ts, start.ts);
    const to = Math.min(e.ts + e.dur, end.ts);
    // A task cut by either end counts in proportion.
    if (to <= from) continue;
    const cpu = (e.tdur * (to - from)) / e.dur;
    if (onMain) main += cpu;
    else pool += cpu;
  }
  return { main: main / 1000, pool: pool / 1000 };
}
