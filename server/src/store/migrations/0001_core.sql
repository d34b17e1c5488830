-- Accounts, devices, sessions, second factor, personal and organisation vaults, items, sends,
-- audit trail. Times are milliseconds since the Unix epoch (BIGINT); flags are 0/1 INTEGERs.

CREATE TABLE server_meta (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  auth_salt TEXT NOT NULL,
  auth_hash TEXT NOT NULL,
  kdf_algorithm TEXT NOT NULL,
  kdf_memory BIGINT NOT NULL,
  kdf_iterations BIGINT NOT NULL,
  kdf_parallelism BIGINT NOT NULL,
  kdf_salt TEXT NOT NULL,
  encrypted_keyset TEXT NOT NULL,
  keyset_format INTEGER NOT NULL,
  enc_public_key TEXT,
  sign_public_key TEXT,
  mfa_enabled INTEGER NOT NULL DEFAULT 0,
  mfa_secret TEXT,
  mfa_pending_secret TEXT,
  mfa_last_step BIGINT NOT NULL DEFAULT 0,
  revision BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);

CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  last_seen_at BIGINT,
  revoked_at BIGINT
);
CREATE INDEX devices_user ON devices(user_id);

CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  access_hash TEXT NOT NULL UNIQUE,
  refresh_hash TEXT NOT NULL UNIQUE,
  previous_refresh_hash TEXT,
  access_issued_at BIGINT NOT NULL,
  access_last_used_at BIGINT NOT NULL,
  refresh_expires_at BIGINT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE INDEX sessions_device ON sessions(device_id);
CREATE INDEX sessions_previous_refresh ON sessions(previous_refresh_hash);

CREATE TABLE mfa_challenges (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  expires_at BIGINT NOT NULL
);

CREATE TABLE backup_codes (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_hash TEXT NOT NULL,
  used_at BIGINT
);
CREATE INDEX backup_codes_user ON backup_codes(user_id);

-- A vault belongs either to one user (owner_user_id) or to one organisation (org_id). Its
-- revision is the owner's counter (users.revision or the organisation's) at its last change.
CREATE TABLE vaults (
  id TEXT PRIMARY KEY,
  owner_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  org_id TEXT,
  position BIGINT NOT NULL DEFAULT 0,
  revision BIGINT NOT NULL,
  name_ct TEXT NOT NULL,
  key_wrapped TEXT,
  recovery_key_sealed TEXT,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  deleted_at BIGINT
);
CREATE INDEX vaults_owner_revision ON vaults(owner_user_id, revision);
CREATE INDEX vaults_org_revision ON vaults(org_id, revision);

CREATE TABLE items (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  category TEXT,
  content_ct TEXT NOT NULL,
  version BIGINT NOT NULL,
  revision BIGINT NOT NULL,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  deleted_at BIGINT
);
CREATE INDEX items_vault_revision ON items(vault_id, revision);

CREATE TABLE sends (
  id TEXT PRIMARY KEY,
  owner_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  blob TEXT,
  max_views INTEGER NOT NULL,
  views_used INTEGER NOT NULL DEFAULT 0,
  passphrase_protected INTEGER NOT NULL,
  notify_email TEXT,
  expires_at BIGINT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX sends_owner ON sends(owner_user_id);
CREATE INDEX sends_expires ON sends(expires_at);

CREATE TABLE audit_log (
  id TEXT PRIMARY KEY,
  user_id TEXT,
  org_id TEXT,
  event TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  seq BIGINT NOT NULL
);
CREATE INDEX audit_user ON audit_log(user_id, seq);
CREATE INDEX audit_org ON audit_log(org_id, seq);
