#pragma once
#include <cstdint>
#include <string>

namespace qx {

// Milliseconds since the Unix epoch, from the system clock.
std::int64_t now_ms();

// ISO 8601 UTC with exactly three fraction digits ("2026-01-02T03:04:05.678Z"). The fixed width
// matters: clients sort these strings, so string order has to be time order.
std::string iso_time(std::int64_t ms);

}  // namespace qx
