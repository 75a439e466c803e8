#pragma once
// Remembering where and how each window was, and putting it back that way.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

enum StateFlags : std::uint32_t {
    kStateSize = 1,
    kStatePosition = 2,
    kStateMaximized = 4,
    kStateVisible = 8,
    kStateDecorations = 16,
    kStateFullscreen = 32,
    kStateAll = 63,
};

// Physical pixels.
struct SavedWindowState {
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
    bool operator==(const SavedWindowState&) const = default;
};

struct Size {
    std::uint32_t width = 0, height = 0;
};
struct Point {
    std::int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct MonitorArea {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    // The part not taken by panels and docks; all zero: the whole monitor.
    std::int32_t work_x = 0, work_y = 0;
    std::uint32_t work_width = 0, work_height = 0;
};

// The whole monitor where it reports no work area (all zero).
MonitorArea usable_area(const MonitorArea& monitor);

// A window as it is now, physical pixels.
struct WindowNow {
    Size inner;
    Point position;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = false;
};

// What restoring a remembered record does to a window being created, in this order: decorations,
// position, size, maximized, full screen, then show and focus.
struct RestoreSteps {
    std::optional<bool> decorated;
    std::optional<Point> position;  // nothing: the window stays where it is placed
    std::optional<Size> size;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    bool show = false;
};

// The state file's records, by window label (the client's one window is "main"; a label once
// seen stays in the file).
using StateMap = std::map<std::string, SavedWindowState>;

// The file's text: every record must hold all ten keys with values of their types and ranges;
// anything else makes the whole file unreadable.
Result<StateMap> parse_window_state(std::string_view text);
// Two-space indentation, ": " between key and value, the ten keys in order, no final line break.
std::string serialize_window_state(const StateMap& states);

// For a remembered record; one equal to the default remembers nothing, and the window is only shown
// (its record is then taken from it with `first_record`).
RestoreSteps restore_steps(const SavedWindowState& saved, const std::vector<MonitorArea>& monitors,
                           std::uint32_t flags);
SavedWindowState first_record(const WindowNow& window, std::uint32_t flags);

// Size and position are read only from a window that is neither maximized, minimized nor full
// screen; a full-screen window keeps the maximized state it had before. A close request refreshes
// the record with this as well.
void refresh_window_state(SavedWindowState& record, const WindowNow& window, std::uint32_t flags);

// Window events. A full-screen window's size and place are not its own: they are not recorded,
// and neither is a full-screen or minimized window's maximized state.
void on_window_resized(SavedWindowState& record, const WindowNow& window);  // to window.inner
void on_window_moved(SavedWindowState& record, const WindowNow& window);    // to window.position
void on_window_state_changed(SavedWindowState& record, const WindowNow& window);

// Writes the file (a temporary file renamed over the old one, so a crash or a full disk never
// leaves half a file), making its folder first.
Status save_window_state(const StateMap& states, const std::string& folder, const std::string& file_name);
// The most a state file may hold; a record is a few hundred bytes.
inline constexpr std::size_t kWindowStateMostBytes = 1 << 20;
// The file's records; nothing for a missing, unreadable (a folder, no permission), oversized or
// broken file.
StateMap load_window_state(const std::string& path);

}  // namespace duvarel
