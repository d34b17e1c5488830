// Send links: origin + "/s/" + percent-encoded id + "#" + key fragment. The key only ever
// travels in the fragment, which browsers do not send to the server.

/** The link a recipient opens. The pass phrase is never part of it. */
export function buildSendLink(origin: string, id: string, keyFragment: string): string {
  return `${origin.replace(/\/+$/, '')}/s/${encodeURIComponent(id)}#${keyFragment}`;
}

const SEND_PATH = /\/s\/([^/#?]+)\/?$/;

/** The send identifier of a path ending in "/s/{id}" (one optional trailing "/"), or null. */
export function idFromPathname(pathname: string): string | null {
  const m = SEND_PATH.exec(pathname);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return m[1];
  }
}

/** The key fragment of a location hash (one leading "#" dropped), or null when empty. */
export function keyFromHash(hash: string): string | null {
  const key = hash.startsWith('#') ? hash.slice(1) : hash;
  return key === '' ? null : key;
}
