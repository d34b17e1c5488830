// Typed failures of the service client. Every failed request surfaces as exactly one of these
// (or as the transport's own error when the service was never reached).

export class ApiError extends Error {
  override name = 'ApiError';
  readonly status: number;
  readonly code?: string;
  /** The decoded response body: JSON when it parsed, the raw text otherwise, absent when empty. */
  readonly body?: unknown;

  constructor(status: number, message: string, code?: string, body?: unknown) {
    super(message);
    this.status = status;
    if (code !== undefined) this.code = code;
    if (body !== undefined) this.body = body;
  }
}

export class UnauthorizedError extends ApiError {
  override name = 'UnauthorizedError';

  constructor(message?: string, body?: unknown) {
    super(401, message ?? 'Unauthorized', 'unauthorized', body);
  }
}

export class ConflictError extends ApiError {
  override name = 'ConflictError';
  /** The service's current copy of the item, when the answer carried one. */
  readonly serverItem?: Record<string, unknown>;
  readonly currentVersion?: number;

  constructor(serverItem?: Record<string, unknown>, body?: unknown) {
    super(409, 'Version conflict', 'version_conflict', body);
    if (serverItem !== undefined) {
      this.serverItem = serverItem;
      const version = serverItem.version;
      if (version !== undefined && version !== null) this.currentVersion = version as number;
    }
  }
}

export class MfaRequiredError extends ApiError {
  override name = 'MfaRequiredError';
  readonly mfaToken: string;

  constructor(mfaToken: string) {
    super(200, 'MFA required', 'mfa_required');
    this.mfaToken = mfaToken;
  }
}

/** The service's error code for the refusal below. */
export const RECENT_SIGN_IN_REQUIRED = 'recent_sign_in_required';

/**
 * The service refused a change to how the account is protected (turning two-factor on) because
 * the session does not come from a recent full sign-in: a session continued with a refresh
 * token, or one signed in too long ago. Locking and unlocking again (a full sign-in) and
 * retrying succeeds. The service answers 403 with `error` "recent_sign_in_required".
 */
export class RecentSignInRequiredError extends ApiError {
  override name = 'RecentSignInRequiredError';

  constructor(message?: string, body?: unknown) {
    super(
      403,
      message ?? 'Unlock again to change two-factor settings',
      RECENT_SIGN_IN_REQUIRED,
      body,
    );
  }
}

export interface AccountDeleteErrorInit {
  reason: string;
  /** HTTP status, or 0 when the service was not reached. */
  status?: number;
  message?: string;
  detail?: string;
  body?: unknown;
}

export class AccountDeleteError extends ApiError {
  override name = 'AccountDeleteError';
  readonly reason: string;
  readonly detail?: string;

  constructor(init: AccountDeleteErrorInit) {
    super(init.status ?? 0, init.message ?? 'Could not reach the server', init.reason, init.body);
    this.reason = init.reason;
    if (init.detail !== undefined) this.detail = init.detail;
  }
}
