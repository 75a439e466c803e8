/*
 * Converts window records to and from JSON text, keeps them current as the window changes, and
 * works out how to put a window back. Loading goes from the file's text through strict parsing to
 * a map that is empty on failure; saving serializes the whole map and replaces the file. The
 * refresh and event functions change a record in place, while `restore_steps` touches no window
 * and only returns a plan. Both sides rely on one convention: x and y follow moves even while
 * maximized, and prev_x and prev_y hold the place before the latest recorded move.
 */
#include "lib/core/window_state.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>

#include "lib/core/strict_json.h"
#include "lib/core/system.h"

namespace duvarel {
namespace {

using nlohmann::json;

// Parsing requires all of these and ignores further keys in a record. `serialize_window_state`
// spells out its own list, so a key added to one must be added to the other, or saved files will
// no longer load.
constexpr const char* kKeys[] = {"width",  "height",    "x",       "y",         "prev_x",
                                 "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// Reads a JSON integer only if it fits T, leaving `out` untouched otherwise. For a 32-bit unsigned
// width, 4294967296 and -1 are both refused; a fraction such as 800.0 is not an integer here and
// is refused too.
template <class T>
bool read_integer(const json& v, T& out) {
    // This test comes first because `is_number_integer` is also true for unsigned values, and one
    // above the signed 64-bit range would be misread there.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(n);
        return true;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // Both limits of T must fit a signed 64-bit integer for this comparison, which holds for
        // the 32-bit fields read here; an unsigned 64-bit T would break it.
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return false;
        }
        out = static_cast<T>(n);
        return true;
    }
    return false;
}

bool read_flag(const json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

// Looks for one of the rectangle's four corners inside a whole monitor, panels included, whose
// right and bottom edges are exclusive. A window at x -100, 800 wide, still counts on a monitor
// starting at 0 through its right corner at 700, if a y matches. The sums are 64-bit so that
// extreme saved values cannot overflow.
bool corner_on_a_monitor(const SavedWindowState& s, const std::vector<MonitorArea>& monitors) {
    const std::int64_t xs[] = {s.x, static_cast<std::int64_t>(s.x) + s.width};
    const std::int64_t ys[] = {s.y, static_cast<std::int64_t>(s.y) + s.height};
    for (const MonitorArea& m : monitors) {
        for (std::int64_t cx : xs) {
            for (std::int64_t cy : ys) {
                if (cx >= m.x && cx < static_cast<std::int64_t>(m.x) + m.width && cy >= m.y &&
                    cy < static_cast<std::int64_t>(m.y) + m.height) {
                    return true;
                }
            }
        }
    }
    return false;
}

// The monitor that holds the most of the rectangle, or the first one.
const MonitorArea* best_monitor(const std::vector<MonitorArea>& monitors, std::int64_t x, std::int64_t y,
                                std::int64_t w, std::int64_t h) {
    const MonitorArea* best = monitors.empty() ? nullptr : &monitors.front();
    std::int64_t best_area = -1;
    for (const MonitorArea& m : monitors) {
        std::int64_t iw = std::min<std::int64_t>(x + w, m.x + static_cast<std::int64_t>(m.width)) -
                          std::max<std::int64_t>(x, m.x);
        std::int64_t ih = std::min<std::int64_t>(y + h, m.y + static_cast<std::int64_t>(m.height)) -
                          std::max<std::int64_t>(y, m.y);
        // Both overlaps must be positive before multiplying, or two negative ones would give a
        // positive area for a monitor the rectangle misses on both axes. For x 1800 and 400x300
        // across monitors meeting at 1920, the areas are 36000 and 84000, so the second wins; a
        // tie keeps the earlier monitor.
        std::int64_t area = iw > 0 && ih > 0 ? iw * ih : 0;
        if (area > best_area) {
            best_area = area;
            best = &m;
        }
    }
    return best;
}

}  // namespace

// One zero dimension is enough to fall back to the whole monitor, since an empty work area would
// shrink a restored window to nothing.
MonitorArea usable_area(const MonitorArea& m) {
    if (m.work_width == 0 || m.work_height == 0) return {m.x, m.y, m.width, m.height};
    return {m.work_x, m.work_y, m.work_width, m.work_height};
}

Result<StateMap> parse_window_state(std::string_view text) {
    auto doc = parse_json(text);
    if (!doc) return Error{doc.error()};
    if (!doc->duplicates.empty()) return Error{"duplicate key " + doc->path_of(doc->duplicates.front())};
    if (!doc->value.is_object()) return Error{"not an object"};
    StateMap states;
    for (auto it = doc->value.begin(); it != doc->value.end(); ++it) {
        const json& r = it.value();
        if (!r.is_object()) return Error{"record " + it.key() + " is not an object"};
        // Must run before the reads below: indexing a const json object with a key it lacks is
        // undefined behaviour.
        for (const char* key : kKeys) {
            if (!r.contains(key)) return Error{"record " + it.key() + " lacks " + key};
        }
        SavedWindowState s;
        // The chain stops at the first bad value; the half-filled `s` is dropped, and the records
        // already read go with it.
        bool ok = read_integer(r["width"], s.width) && read_integer(r["height"], s.height) &&
                  read_integer(r["x"], s.x) && read_integer(r["y"], s.y) &&
                  read_integer(r["prev_x"], s.prev_x) && read_integer(r["prev_y"], s.prev_y) &&
                  read_flag(r["maximized"], s.maximized) && read_flag(r["visible"], s.visible) &&
                  read_flag(r["decorated"], s.decorated) && read_flag(r["fullscreen"], s.fullscreen);
        if (!ok) return Error{"record " + it.key() + " has a value of the wrong type or range"};
        states[it.key()] = s;
    }
    return states;
}

std::string serialize_window_state(const StateMap& states) {
    if (states.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (const auto& [label, s] : states) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "  " + json(label).dump() + ": {\n";
        auto flag = [](bool b) { return b ? "true" : "false"; };
        // Written by hand because a json object would sort its keys by name. Only the label needs
        // json's quoting and escaping; the values are plain numbers and true or false.
        const std::pair<const char*, std::string> fields[] = {
            {"width", std::to_string(s.width)},   {"height", std::to_string(s.height)},
            {"x", std::to_string(s.x)},           {"y", std::to_string(s.y)},
            {"prev_x", std::to_string(s.prev_x)}, {"prev_y", std::to_string(s.prev_y)},
            {"maximized", flag(s.maximized)},     {"visible", flag(s.visible)},
            {"decorated", flag(s.decorated)},     {"fullscreen", flag(s.fullscreen)},
        };
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            out += std::string("    \"") + fields[i].first + "\": " + fields[i].second +
                   (i + 1 < std::size(fields) ? ",\n" : "\n");
        }
        out += "  }";
    }
    return out + "\n}";
}

void refresh_window_state(SavedWindowState& record, const WindowNow& window, std::uint32_t flags) {
    // Full screen covers the window's own geometry, which stays as it was before: leaving full
    // screen returns to it. A window manager may or may not report a maximized window as
    // maximized while it is full screen; the state seen before counts as well.
    if (flags & kStateMaximized)
        record.maximized = window.fullscreen ? (record.maximized || window.maximized) : window.maximized;
    if (flags & kStateFullscreen) record.fullscreen = window.fullscreen;
    if (flags & kStateDecorations) record.decorated = window.decorated;
    if (flags & kStateVisible) record.visible = window.visible;
    // Where this is false, or the size is zero, the record keeps its last good geometry.
    const bool own_geometry = !window.maximized && !window.minimized && !window.fullscreen;
    if ((flags & kStateSize) && own_geometry && window.inner.width > 0 && window.inner.height > 0) {
        record.width = window.inner.width;
        record.height = window.inner.height;
    }
    // Unlike `on_window_moved`, this leaves prev_x and prev_y alone, so refreshing repeatedly does
    // not lose the earlier place.
    if ((flags & kStatePosition) && own_geometry) {
        record.x = window.position.x;
        record.y = window.position.y;
    }
}

RestoreSteps restore_steps(const SavedWindowState& saved, const std::vector<MonitorArea>& monitors,
                           std::uint32_t flags) {
    RestoreSteps steps;
    steps.show = (flags & kStateVisible) != 0;
    // A record equal to the default sets no geometry, so the plan holds only the show decision,
    // taken from the flags.
    if (saved == SavedWindowState{}) return steps;
    if (flags & kStateDecorations) steps.decorated = saved.decorated;
    // Fitted to the work area of the monitor it will be on: never larger, and with its title bar
    // on the screen, whether a window manager keeps it there or not.
    bool placed = (flags & kStatePosition) && corner_on_a_monitor(saved, monitors);
    // For a maximized record, x and y may be the maximized corner, so the place to return to on
    // un-maximizing is the previous one.
    Point p = saved.maximized ? Point{saved.prev_x, saved.prev_y} : Point{saved.x, saved.y};
    Size size{saved.width, saved.height};
    // An unplaced window is still fitted in size to the first monitor, but its clamped position is
    // not handed out. With no monitors the saved size passes through unchanged.
    if (const MonitorArea* m = placed ? best_monitor(monitors, p.x, p.y, saved.width, saved.height)
                                      : (monitors.empty() ? nullptr : &monitors.front())) {
        MonitorArea a = usable_area(*m);
        size.width = std::min(size.width, a.width);
        size.height = std::min(size.height, a.height);
        // The size must be cut to the area first: that keeps max_x and max_y at or above the
        // area's origin, as `std::clamp` requires. In an area 1920 wide from 0, an 800-wide window
        // saved at x 1500 gets max_x 1120 and moves there.
        std::int64_t max_x = static_cast<std::int64_t>(a.x) + a.width - size.width;
        std::int64_t max_y = static_cast<std::int64_t>(a.y) + a.height - size.height;
        p.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(p.x, a.x, max_x));
        p.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(p.y, a.y, max_y));
    }
    if (placed) steps.position = p;
    if (flags & kStateSize) steps.size = size;
    // Both ways: a window closed un-maximized comes back un-maximized even when it is created
    // maximized (before it is shown the window cannot tell that it will be).
    if (flags & kStateMaximized) steps.maximized = saved.maximized;
    if (flags & kStateFullscreen) steps.fullscreen = saved.fullscreen;
    steps.show = steps.show && saved.visible;
    return steps;
}

// Starts prev_x and prev_y at the window's own place, so a record maximized before any recorded
// move still restores there. A window already maximized, minimized or full screen leaves all four
// at 0.
SavedWindowState first_record(const WindowNow& window, std::uint32_t flags) {
    SavedWindowState fresh;
    refresh_window_state(fresh, window, flags);
    if (flags & kStatePosition) {
        fresh.prev_x = fresh.x;
        fresh.prev_y = fresh.y;
    }
    return fresh;
}

// `window` must already carry its new flags: a maximized size arriving with maximized still false
// would overwrite the size to return to.
void on_window_resized(SavedWindowState& record, const WindowNow& window) {
    if (window.maximized || window.minimized || window.fullscreen) return;
    record.width = window.inner.width;
    record.height = window.inner.height;
}

// Maximized windows are deliberately let through. Going from 300,200 to a maximized 0,0 stores
// 300,200 as the previous place, which `restore_steps` then picks.
void on_window_moved(SavedWindowState& record, const WindowNow& window) {
    if (window.minimized || window.fullscreen) return;
    record.prev_x = record.x;
    record.prev_y = record.y;
    record.x = window.position.x;
    record.y = window.position.y;
}

// The flag recorded here decides whether `restore_steps` uses x and y or the previous pair.
void on_window_state_changed(SavedWindowState& record, const WindowNow& window) {
    if (window.minimized || window.fullscreen) return;
    record.maximized = window.maximized;
}

// The parse error is dropped, so callers cannot tell a broken file from a missing one.
StateMap load_window_state(const std::string& path) {
    auto text = read_small_file(path, kWindowStateMostBytes);
    if (!text) return {};
    auto parsed = parse_window_state(*text);
    return parsed ? std::move(*parsed) : StateMap{};
}

Status save_window_state(const StateMap& states, const std::string& folder, const std::string& file_name) {
    std::error_code ec;
    std::filesystem::path where = utf8_path(folder);
    // With an error code this does not throw for a file system failure, and a folder that already
    // exists is no error.
    std::filesystem::create_directories(where, ec);
    if (ec) return Error{ec.message()};
    return replace_file(path_utf8(where / utf8_path(file_name)), serialize_window_state(states));
}

}  // namespace duvarel
