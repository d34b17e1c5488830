#pragma once
// Everything an endpoint handler usually needs, in one include.
#include "api/audit.hpp"
#include "api/records.hpp"
#include "api/sessions.hpp"
#include "api/vault_access.hpp"
#include "ratelimit.hpp"
