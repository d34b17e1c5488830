/*
 * Writes timestamped lines to standard error.
 */
#include "util/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "util/time.hpp"

namespace qx {

void log_line(std::string_view level, std::string_view message) {
  static std::mutex mu;
  // Built outside the lock; one fwrite under the mutex keeps concurrent lines whole.
  std::string line = iso_time(now_ms()) + " " + std::string(level) + " " + std::string(message) + "\n";
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qx
