// The window reopens where and how the user left it: a record per window label in
// ".window-state.json" under the per-user configuration directory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace quillox::window_state {

inline constexpr const char* kFileName = ".window-state.json";

struct Record {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const Record&) const = default;
};

using State = std::map<std::string, Record>;

// The file's content: records by window label. Text that is not a JSON object gives nothing;
// a record with a missing field or a value out of its range is left out.
State parse(std::string_view text);
std::string serialize(const State& state);

// <user config dir>/com.brenmar.quillox/.window-state.json
std::string file_path();

// Reads the file; missing, unreadable or malformed means no records.
State load(const std::string& path);
// Replaces the file's content. Returns false (and leaves the program running) on failure.
bool save(const std::string& path, const State& state);

// Follows a window's state from now on, so the geometry it had before it was maximised is
// known at exit; applies `saved` first when given. Call before the window is first shown.
void track(GtkWindow* window, const std::optional<Record>& saved);
// The window's current state as a record.
Record capture(GtkWindow* window);

}  // namespace quillox::window_state
