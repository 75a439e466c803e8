#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/core/system.h"
#include "lib/core/window_state.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// A window with monitors, as a window manager would show it.
struct FakeWindow {
    WindowNow now{{1280, 800}, {100, 60}};
    std::vector<MonitorArea> monitors{MonitorArea{0, 0, 1920, 1080, 0, 0, 1920, 1040}};  // a panel below

    // the window's move or resize, as its event reports it
    WindowNow moved(Point p) {
        now.position = p;
        return now;
    }
    WindowNow resized(Size s) {
        now.inner = s;
        return now;
    }
};

using Calls = std::vector<std::string>;

// What a restore asks of the window, in order.
Calls calls_of(const RestoreSteps& s) {
    Calls calls;
    if (s.decorated) calls.push_back(*s.decorated ? "decorated" : "undecorated");
    if (s.position)
        calls.push_back("move " + std::to_string(s.position->x) + "," + std::to_string(s.position->y));
    if (s.size)
        calls.push_back("size " + std::to_string(s.size->width) + "x" + std::to_string(s.size->height));
    if (s.maximized) calls.push_back(*s.maximized ? "maximize" : "unmaximize");
    if (s.fullscreen) calls.push_back(*s.fullscreen ? "fullscreen" : "windowed");
    if (s.show) calls.insert(calls.end(), {"show", "focus"});
    return calls;
}

Calls restore(const SavedWindowState& saved, const FakeWindow& w = {}) {
    return calls_of(restore_steps(saved, w.monitors, kStateAll));
}

SavedWindowState record(std::uint32_t w, std::uint32_t h, int x, int y, int px, int py, bool max = false,
                        bool visible = true, bool full = false) {
    return {w, h, x, y, px, py, max, visible, true, full};
}

TEST(WindowState, RestoreCases) {
    struct Case {
        const char* name;
        SavedWindowState saved;
        Calls calls;
    } cases[] = {
        {"nothing remembered", SavedWindowState{}, {"show", "focus"}},
        {"plain",
         record(1000, 700, 50, 40, 10, 10),
         {"decorated", "move 50,40", "size 1000x700", "unmaximize", "windowed", "show", "focus"}},
        {"maximized goes to its earlier place first",
         record(1000, 700, 0, 0, 300, 200, true),
         {"decorated", "move 300,200", "size 1000x700", "maximize", "windowed", "show", "focus"}},
        {"off every monitor keeps its size",
         record(1000, 700, 5000, 4000, 5000, 4000),
         {"decorated", "size 1000x700", "unmaximize", "windowed", "show", "focus"}},
        {"one corner on a monitor: pulled onto it",
         record(1000, 700, -900, -600, 0, 0),
         {"decorated", "move 0,0", "size 1000x700", "unmaximize", "windowed", "show", "focus"}},
        {"hanging off the right and bottom: its title bar comes back",
         record(1000, 700, 1800, 1000, 1800, 1000),
         {"decorated", "move 920,340", "size 1000x700", "unmaximize", "windowed", "show", "focus"}},
        {"larger than the monitor: fitted to the work area",
         record(2500, 1500, 10, 10, 10, 10),
         {"decorated", "move 0,0", "size 1920x1040", "unmaximize", "windowed", "show", "focus"}},
        {"off every monitor and too large: fitted to the first",
         record(2500, 1500, 9000, 9000, 9000, 9000),
         {"decorated", "size 1920x1040", "unmaximize", "windowed", "show", "focus"}},
        {"hidden is not shown",
         record(1000, 700, 50, 40, 50, 40, false, false),
         {"decorated", "move 50,40", "size 1000x700", "unmaximize", "windowed"}},
        {"full screen",
         record(1000, 700, 50, 40, 50, 40, false, true, true),
         {"decorated", "move 50,40", "size 1000x700", "unmaximize", "fullscreen", "show", "focus"}},
    };
    for (const Case& c : cases) EXPECT_EQ(restore(c.saved), c.calls) << c.name;
    // with nothing remembered the record is taken from the window as it is
    EXPECT_EQ(first_record(FakeWindow{}.now, kStateAll), record(1280, 800, 100, 60, 100, 60, false, false));
    // without the position (Wayland) nothing is moved
    EXPECT_EQ(calls_of(restore_steps(record(1000, 700, 50, 40, 10, 10), FakeWindow{}.monitors,
                                     kStateAll & ~kStatePosition)),
              (Calls{"decorated", "size 1000x700", "unmaximize", "windowed", "show", "focus"}));
}

// A monitor's far edges are not on it (1920 x 1080 from 0,0: its last column is 1919), and
// without a known monitor a position has nothing to be checked against, so it is not restored.
TEST(WindowState, MonitorEdges) {
    const std::vector<MonitorArea> one = FakeWindow{}.monitors;
    const Calls kept_in_place = {"decorated", "size 1000x700", "unmaximize", "windowed", "show", "focus"};
    struct Case {
        const char* name;
        SavedWindowState saved;
        std::vector<MonitorArea> monitors;
        Calls calls;
    } cases[] = {
        {"left edge on the last column",
         record(1000, 700, 1919, 100, 0, 0),
         one,
         {"decorated", "move 920,100", "size 1000x700", "unmaximize", "windowed", "show", "focus"}},
        {"left edge on the far edge", record(1000, 700, 1920, 100, 0, 0), one, kept_in_place},
        {"top edge on the last row",
         record(1000, 700, 100, 1079, 0, 0),
         one,
         {"decorated", "move 100,340", "size 1000x700", "unmaximize", "windowed", "show", "focus"}},
        {"top edge on the far edge", record(1000, 700, 100, 1080, 0, 0), one, kept_in_place},
        {"right edge on the first column",
         record(1000, 700, -1000, 100, 0, 0),
         one,
         {"decorated", "move 0,100", "size 1000x700", "unmaximize", "windowed", "show", "focus"}},
        {"right edge just before it", record(1000, 700, -1001, 100, 0, 0), one, kept_in_place},
        {"no monitor known", record(1000, 700, 50, 40, 0, 0), {}, kept_in_place},
    };
    for (const Case& c : cases)
        EXPECT_EQ(calls_of(restore_steps(c.saved, c.monitors, kStateAll)), c.calls) << c.name;
}

TEST(WindowState, EventsSkipWhatTheySkip) {
    FakeWindow w;
    SavedWindowState r = first_record(w.now, kStateAll);
    on_window_moved(r, w.moved({200, 150}));
    on_window_resized(r, w.resized({1100, 750}));
    EXPECT_EQ(r, record(1100, 750, 200, 150, 100, 60, false, false));

    // maximizing moves the window: the earlier place is kept in prev_x/prev_y; the size is not taken
    w.now.maximized = true;
    on_window_moved(r, w.moved({0, 0}));
    on_window_resized(r, w.resized({1920, 1050}));
    w.now.maximized = false;
    w.now.minimized = true;
    on_window_moved(r, w.moved({-32000, -32000}));
    on_window_resized(r, w.resized({10, 10}));
    on_window_state_changed(r, w.now);  // minimized: the maximized state stays
    EXPECT_EQ(r, record(1100, 750, 0, 0, 200, 150, false, false));

    // closing while maximized: size and position from before, the maximized place as x, y
    w.now = {{1920, 1050}, {0, 0}, true, false, false, true, true};
    refresh_window_state(r, w.now, kStateAll);
    EXPECT_EQ(r, record(1100, 750, 0, 0, 200, 150, true, true));
    // ... and the next start puts it at its earlier place, then maximizes it
    EXPECT_EQ(restore(r),
              (Calls{"decorated", "move 200,150", "size 1100x750", "maximize", "windowed", "show", "focus"}));
    // a window that reports no size keeps the record's; without the position flag (Wayland) the
    // record keeps its position
    refresh_window_state(r, {{0, 0}, {5, 5}}, kStateSize);
    EXPECT_EQ(r.width, 1100u);
    refresh_window_state(r, {{1000, 600}, {5, 5}}, kStateAll & ~kStatePosition);
    EXPECT_EQ(r, record(1000, 600, 0, 0, 200, 150, false, false));
}

// Full screen (the window's own, or the page's, which is the same to the window manager) covers
// the geometry the window had before: it is kept, and a window closed in full screen comes back in
// full screen over its earlier size, place and maximized state.
TEST(WindowState, FullScreenKeepsTheGeometryFromBefore) {
    for (bool maximized_before : {false, true}) {
        SCOPED_TRACE(maximized_before ? "maximized before" : "normal before");
        FakeWindow w;
        SavedWindowState r = first_record(w.now, kStateAll);
        on_window_moved(r, w.moved({160, 100}));
        on_window_resized(r, w.resized({1280, 800}));
        if (maximized_before) {
            w.now.maximized = true;
            on_window_state_changed(r, w.now);
            on_window_moved(r, w.moved({0, 0}));
        }
        // full screen; this window manager drops the maximized state meanwhile
        w.now.fullscreen = true;
        w.now.maximized = false;
        on_window_state_changed(r, w.now);
        on_window_moved(r, w.moved({0, 0}));
        on_window_resized(r, w.resized({1920, 1080}));
        w.now.visible = true;
        refresh_window_state(r, w.now, kStateAll);
        const SavedWindowState expected = maximized_before
                                              ? record(1280, 800, 0, 0, 160, 100, true, true, true)
                                              : record(1280, 800, 160, 100, 100, 60, false, true, true);
        EXPECT_EQ(r, expected);
        EXPECT_EQ(restore(r),
                  (Calls{"decorated", "move 160,100", "size 1280x800",
                         maximized_before ? "maximize" : "unmaximize", "fullscreen", "show", "focus"}));
    }
    // a window manager that keeps reporting the maximized state in full screen
    SavedWindowState r = record(1280, 800, 160, 100, 160, 100);
    refresh_window_state(r, {{1920, 1080}, {0, 0}, true, false, true, true, false}, kStateAll);
    EXPECT_EQ(r, record(1280, 800, 160, 100, 160, 100, true, false, true));
}

TEST(WindowState, FileLayoutAndBrokenFiles) {
    StateMap states{{"main", record(1280, 800, 100, 60, 100, 60)}};
    const std::string text = serialize_window_state(states);
    EXPECT_EQ(
        text,
        "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 800,\n    \"x\": 100,\n    \"y\": 60,\n"
        "    \"prev_x\": 100,\n    \"prev_y\": 60,\n    \"maximized\": false,\n    \"visible\": true,\n"
        "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}");
    auto back = parse_window_state(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, states);
    EXPECT_EQ(serialize_window_state({}), "{}");

    auto edit = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string broken[] = {
        "not json",
        edit("    \"prev_x\": 100,\n", ""),
        edit("\"width\": 1280", "\"width\": 1280, \"width\": 1"),
        edit("\"width\": 1280", "\"width\": -1"),
        edit("\"width\": 1280", "\"width\": 4294967296"),
        edit("\"x\": 100", "\"x\": 2147483648"),
        edit("\"width\": 1280", "\"width\": 1280.0"),
        edit("\"maximized\": false", "\"maximized\": 0"),
        edit("\"y\": 60", "\"y\": \"60\""),
        text + "x",
        "[]",
        "{\"main\": 5}",
        std::string(200, '[') + std::string(200, ']'),
        "{\"a\":" + std::string(129, '[') + std::string(129, ']') + "}",
    };
    for (const std::string& b : broken) EXPECT_FALSE(parse_window_state(b)) << b.substr(0, 80);
    EXPECT_TRUE(parse_window_state(edit("\"width\": 1280", "\"extra\": [1], \"width\": 1280")));
    EXPECT_TRUE(parse_window_state(edit("\"x\": 100", "\"x\": -2147483648")));
}

TEST(WindowState, SaveWritesThroughATemporaryFile) {
    fs::path dir = tests::fresh_test_folder("duvarel-state") / "sub";
    StateMap states{{"main", record(1, 2, 3, 4, 5, 6)}, {"closed", record(7, 8, 9, 10, 11, 12)}};
    ASSERT_TRUE(save_window_state(states, dir.string(), ".window-state.json"));
    EXPECT_EQ(load_window_state((dir / ".window-state.json").string()), states);
    EXPECT_FALSE(fs::exists(dir / ".window-state.json.tmp"));
    EXPECT_TRUE(load_window_state((dir / "missing.json").string()).empty());
    // a folder where the file goes reads as nothing remembered
    fs::create_directories(dir / "folder.json");
    EXPECT_TRUE(load_window_state((dir / "folder.json").string()).empty());
    fs::remove_all(dir.parent_path());
}

// A file that cannot be written leaves the old one as it was.
TEST(WindowState, UnwritableFolderKeepsTheOldFile) {
    bool ran = tests::as_unprivileged_user([] {
        fs::path dir = tests::fresh_test_folder("duvarel-state");
        StateMap states{{"main", record(1, 2, 3, 4, 5, 6)}};
        ASSERT_TRUE(save_window_state(states, dir.string(), ".window-state.json"));
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(save_window_state({}, dir.string(), ".window-state.json"));
        EXPECT_EQ(load_window_state((dir / ".window-state.json").string()), states);
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    });
    if (!ran) GTEST_SKIP() << "Windows permission bits do not cover folders";
}

// A well-formed file padded with white space: read up to the bound, nothing remembered past it.
TEST(WindowState, FileSizeBound) {
    fs::path dir = tests::fresh_test_folder("duvarel-state");
    const StateMap states{{"main", record(1000, 700, 50, 40, 50, 40)}};
    const std::string text = serialize_window_state(states);
    for (std::size_t size : {kWindowStateMostBytes, kWindowStateMostBytes + 1}) {
        const fs::path file = dir / ("padded-" + std::to_string(size) + ".json");
        std::ofstream(file, std::ios::binary) << text << std::string(size - text.size(), ' ');
        ASSERT_EQ(fs::file_size(file), size);
        EXPECT_EQ(load_window_state(file.string()), size <= kWindowStateMostBytes ? states : StateMap{})
            << size;
    }
    fs::remove_all(dir);
}

// The file is replaced on every save (also where a rename does not replace by itself), holds
// exactly the serialized bytes (no line ending translation), and its folder may have any name.
TEST(WindowState, SavedAgainInAFolderWithANonAsciiName) {
    fs::path root = tests::fresh_test_folder("duvarel-state");
    const std::string folder = path_utf8(root) + "/Jo\xc3\xa3o/Duvarel";
    StateMap states{{"main", record(1, 2, 3, 4, 5, 6)}};
    ASSERT_TRUE(save_window_state(states, folder, ".window-state.json"));
    states["main"] = record(1280, 800, 100, 60, 5, 6, false, false);
    Status again = save_window_state(states, folder, ".window-state.json");
    ASSERT_TRUE(again) << again.error();
    const std::string file = folder + "/.window-state.json";
    EXPECT_EQ(load_window_state(file), states);
    {
        std::ifstream in(utf8_path(file), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, serialize_window_state(states));
    }

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        names.push_back(path_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"Jo\xc3\xa3o"});
    fs::remove_all(root);
}

}  // namespace
}  // namespace duvarel
