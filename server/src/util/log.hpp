#pragma once
#include <string_view>

namespace qx {

// One line to standard error. Callers pass only non-secret facts (paths, statuses, error kinds);
// tokens, keys, bodies and e-mail contents never reach the log.
void log_line(std::string_view level, std::string_view message);

}  // namespace qx
