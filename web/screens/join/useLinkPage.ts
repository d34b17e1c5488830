import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { fragmentToken } from './pageRules';

export interface LinkPage<T> {
  /** the fragment's token, as it stands */
  token: string;
  /** the link's description; null while it loads and when the link is not valid */
  meta: T | null;
  /** no token, or the service did not describe it */
  invalid: boolean;
  /** false once the page is gone: answers that arrive later must change nothing */
  live: MutableRefObject<boolean>;
}

/**
 * The start of a page opened from an emailed link: the token from the fragment and the
 * service's description of it. Without a token the link is invalid at once, without a request.
 */
export function useLinkPage<T>(describe: (token: string) => Promise<T>): LinkPage<T> {
  const [token] = useState(fragmentToken);
  const [meta, setMeta] = useState<T | null>(null);
  const [invalid, setInvalid] = useState(!token);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (!token) return;
    let current = true;
    describe(token).then(
      (m) => {
        if (current) setMeta(m);
      },
      () => {
        if (current) setInvalid(true);
      },
    );
    return () => {
      current = false;
    };
    // The description is asked for once per token; `describe` is a module-level request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [token]);

  return { token, meta, invalid, live };
}
