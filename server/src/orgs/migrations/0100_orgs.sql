-- Organisations: members, invitations, teams, grants on shared vaults, sealed vault keys per
-- member, account resets. Shared vaults themselves live in vaults (org_id set) and their audit
-- entries in audit_log (org_id set).

CREATE TABLE orgs (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  recovery_public_key TEXT NOT NULL,
  member_vault_creation INTEGER NOT NULL,
  revision BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);

CREATE TABLE org_members (
  org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (org_id, user_id)
);
CREATE INDEX org_members_user ON org_members(user_id);

-- Only the SHA-256 of an invitation token is kept; the token itself travels in the mailed link.
CREATE TABLE org_invitations (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  role TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  inviter_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  consumed_at BIGINT,
  revoked_at BIGINT
);
CREATE INDEX org_invitations_org ON org_invitations(org_id, created_at);

CREATE TABLE org_teams (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX org_teams_org ON org_teams(org_id);

CREATE TABLE org_team_members (
  team_id TEXT NOT NULL REFERENCES org_teams(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (team_id, user_id)
);
CREATE INDEX org_team_members_user ON org_team_members(user_id);

-- A grant names exactly one of a user or a team.
CREATE TABLE vault_grants (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  team_id TEXT REFERENCES org_teams(id) ON DELETE CASCADE,
  permission TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX vault_grants_vault_user ON vault_grants(vault_id, user_id);
CREATE UNIQUE INDEX vault_grants_vault_team ON vault_grants(vault_id, team_id);
CREATE INDEX vault_grants_org ON vault_grants(org_id);

-- Per (vault, user): the vault key sealed to the user's public key (null while awaited) and
-- mark_rev, the organisation revision at which this user's view of the vault last changed
-- (access gained, permission changed, key arrived). A sync from below mark_rev resends the
-- vault with all of its items.
CREATE TABLE vault_user_keys (
  vault_id TEXT NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
  key_sealed TEXT,
  mark_rev BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (vault_id, user_id)
);
CREATE INDEX vault_user_keys_user ON vault_user_keys(user_id, org_id);
CREATE INDEX vault_user_keys_org ON vault_user_keys(org_id);

CREATE TABLE account_resets (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
  started_by TEXT REFERENCES users(id) ON DELETE SET NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  used_at BIGINT
);
CREATE INDEX account_resets_user ON account_resets(user_id);
