#pragma once
// Remembering where and how each window was, and putting it back that way.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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

// The window operations the facility uses; a getter's empty answer or a setter's false is a
// failure of that operation.
struct WindowOps {
    std::function<std::optional<Size>()> inner_size;
    std::function<std::optional<Point>()> outer_position;
    std::function<std::optional<bool>()> is_maximized;
    std::function<std::optional<bool>()> is_minimized;
    std::function<std::optional<bool>()> is_fullscreen;
    std::function<std::optional<bool>()> is_decorated;
    std::function<std::optional<bool>()> is_visible;
    std::function<bool(Size)> set_size;
    std::function<bool(Point)> set_position;
    std::function<bool(bool)> set_maximized;
    std::function<bool(bool)> set_fullscreen;
    std::function<bool(bool)> set_decorated;
    std::function<bool()> show;
    std::function<bool()> focus;
    std::function<std::vector<MonitorArea>()> monitors;
};

using StateMap = std::map<std::string, SavedWindowState>;

// The state table with its lock, and the restore lock that event handling tests.
struct WindowStateTable {
    std::mutex table_lock;
    std::mutex restore_lock;
    StateMap states;
};

// The file's text: every record must hold all ten keys with values of their types and ranges;
// anything else makes the whole file unreadable.
Result<StateMap> parse_window_state(std::string_view text);
// Two-space indentation, ": " between key and value, the ten keys in order, no final line break.
std::string serialize_window_state(const StateMap& states);

Status restore_window(WindowStateTable& table, const std::string& label, const WindowOps& window,
                      std::uint32_t flags);
// After restoring at creation: a window without a record gets the default one.
void track_window(WindowStateTable& table, const std::string& label);
// Size and position are read only from a window that is neither maximized, minimized nor full
// screen; a full-screen window keeps the maximized state it had before.
Status refresh_window_state(SavedWindowState& record, const WindowOps& window, std::uint32_t flags);

// Window events. A full-screen window's size and place are not its own: they are not recorded,
// and neither is a full-screen or minimized window's maximized state.
void on_window_resized(WindowStateTable& table, const std::string& label, const WindowOps& window, Size size);
void on_window_moved(WindowStateTable& table, const std::string& label, const WindowOps& window,
                     Point position);
void on_window_state_changed(WindowStateTable& table, const std::string& label, const WindowOps& window);
void on_window_close_requested(WindowStateTable& table, const std::string& label, const WindowOps& window,
                               std::uint32_t flags = kStateAll);

// Refreshes the records of the open windows and writes the file (a temporary file renamed over
// the old one, so a crash or a full disk never leaves half a file).
Status save_window_state(WindowStateTable& table, const std::map<std::string, const WindowOps*>& open,
                         const std::string& folder, const std::string& file_name,
                         std::uint32_t flags = kStateAll);
// The file's records; nothing for a missing, unreadable (a folder, no permission), oversized or
// broken file.
StateMap load_window_state(const std::string& path);

}  // namespace duvarel
