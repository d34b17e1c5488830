-- Every refresh token a session has handed out and since replaced. Presenting any of them again
-- means a copy is in someone else's hands, however many rotations ago it was taken; the rows go
-- with their session.
CREATE TABLE spent_refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  replaced_at BIGINT NOT NULL
);
CREATE INDEX spent_refresh_tokens_session ON spent_refresh_tokens(session_id);

INSERT INTO spent_refresh_tokens (token_hash, session_id, replaced_at)
  SELECT previous_refresh_hash, id, access_issued_at FROM sessions
  WHERE previous_refresh_hash IS NOT NULL;
DROP INDEX sessions_previous_refresh;
ALTER TABLE sessions DROP COLUMN previous_refresh_hash;

-- Each audit entry takes the next sequence number; without this index finding the highest one
-- reads the whole log, and a failed sign-in (which writes an entry) would take measurably longer
-- than one for an unknown address (which does not).
CREATE INDEX audit_seq ON audit_log(seq);
