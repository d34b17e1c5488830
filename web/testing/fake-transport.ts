// A transport that records every request and answers from a script, for unit tests of what the
// client puts on the wire.
import type { Transport, TransportRequest, TransportResponse } from '../api/http';

export interface RecordedRequest extends TransportRequest {
  url: string;
}

export interface ScriptedAnswer {
  status?: number;
  statusText?: string;
  /** Raw text; objects are sent as JSON. */
  body?: unknown;
}

export interface RecordingTransport {
  fetch: Transport;
  requests: RecordedRequest[];
  last(): RecordedRequest;
  /** Queue answers; when the queue is empty the default (200, "{}") is used. */
  answer(...answers: ScriptedAnswer[]): void;
}

export function recordingTransport(
  defaultAnswer: ScriptedAnswer = { status: 200, body: {} },
): RecordingTransport {
  const requests: RecordedRequest[] = [];
  const queue: ScriptedAnswer[] = [];
  const fetch: Transport = async (url, init) => {
    requests.push({ url, ...init, headers: { ...init.headers } });
    const a = queue.shift() ?? defaultAnswer;
    const text =
      a.body === undefined ? '' : typeof a.body === 'string' ? a.body : JSON.stringify(a.body);
    let read = false;
    const response: TransportResponse = {
      status: a.status ?? 200,
      statusText: a.statusText ?? '',
      async text() {
        if (read) throw new Error('body read twice');
        read = true;
        return text;
      },
    };
    return response;
  };
  return {
    fetch,
    requests,
    last: () => {
      if (!requests.length) throw new Error('no request was sent');
      return requests[requests.length - 1];
    },
    answer: (...answers) => queue.push(...answers),
  };
}
