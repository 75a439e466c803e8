#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "lib/core/system.h"
#include "lib/core/window_state.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// A window with monitors, as a window manager would show it; it records what was asked of it.
struct FakeWindow {
    Size size{1280, 800};
    Point position{100, 60};
    bool maximized = false, minimized = false, fullscreen = false, decorated = true, visible = false;
    std::vector<MonitorArea> monitors;
    std::vector<std::string> calls;
    FakeWindow() { monitors.push_back(MonitorArea{0, 0, 1920, 1080, 0, 0, 1920, 1040}); }  // a panel below
    WindowOps ops() {
        WindowOps o;
        o.inner_size = [this] { return std::optional<Size>(size); };
        o.outer_position = [this] { return std::optional<Point>(position); };
        o.is_maximized = [this] { return std::optional<bool>(maximized); };
        o.is_minimized = [this] { return std::optional<bool>(minimized); };
        o.is_fullscreen = [this] { return std::optional<bool>(fullscreen); };
        o.is_decorated = [this] { return std::optional<bool>(decorated); };
        o.is_visible = [this] { return std::optional<bool>(visible); };
        o.set_size = [this](Size s) {
            calls.push_back("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
            size = s;
            return true;
        };
        o.set_position = [this](Point p) {
            calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
            position = p;
            return true;
        };
        o.set_maximized = [this](bool m) {
            calls.push_back(m ? "maximize" : "unmaximize");
            maximized = m;
            return true;
        };
        o.set_fullscreen = [this](bool f) {
            calls.push_back(f ? "fullscreen" : "windowed");
            fullscreen = f;
            return true;
        };
        o.set_decorated = [this](bool d) {
            calls.push_back(d ? "decorated" : "undecorated");
            decorated = d;
            return true;
        };
        o.show = [this] {
            calls.push_back("show");
            visible = true;
            return true;
        };
        o.focus = [this] {
            calls.push_back("focus");
            return true;
        };
        o.monitors = [this] { return monitors; };
        return o;
    }
};

using Calls = std::vector<std::string>;

SavedWindowState record(std::uint32_t w, std::uint32_t h, int x, int y, int px, int py, bool max = false,
                        bool visible = true, bool full = false) {
    return {w, h, x, y, px, py, max, visible, true, full};
}

TEST(WindowState, RestoreCases) {
    struct Case {
        const char* name;
        std::optional<SavedWindowState> saved;
        Calls calls;
    } cases[] = {
        {"nothing remembered", std::nullopt, {"show", "focus"}},
        {"default record", SavedWindowState{}, {"show", "focus"}},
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
    for (const Case& c : cases) {
        WindowStateTable table;
        if (c.saved) table.states["main"] = *c.saved;
        FakeWindow w;
        EXPECT_TRUE(restore_window(table, "main", w.ops(), kStateAll)) << c.name;
        EXPECT_EQ(w.calls, c.calls) << c.name;
        if (!c.saved || *c.saved == SavedWindowState{}) {
            // recorded from the window as it is
            EXPECT_EQ(table.states["main"], record(1280, 800, 100, 60, 100, 60, false, false)) << c.name;
        }
    }
}

TEST(WindowState, WindowCreatedMaximizedComesBackUnmaximized) {
    WindowStateTable table;
    table.states["main"] = record(1000, 700, 50, 40, 50, 40);
    FakeWindow w;
    w.maximized = true;  // as the configuration opens it
    ASSERT_TRUE(restore_window(table, "main", w.ops(), kStateAll));
    EXPECT_FALSE(w.maximized);
    // before it is shown a window asked to maximize still answers "not maximized"
    FakeWindow unmapped;
    WindowOps ops = unmapped.ops();
    bool pending_maximize = true;
    ops.is_maximized = [] { return std::optional<bool>(false); };
    ops.set_maximized = [&](bool m) {
        pending_maximize = m;
        return true;
    };
    ASSERT_TRUE(restore_window(table, "main", ops, kStateAll));
    EXPECT_FALSE(pending_maximize);
}

TEST(WindowState, EventsSkipWhatTheySkip) {
    WindowStateTable table;
    FakeWindow w;
    WindowOps ops = w.ops();
    ASSERT_TRUE(restore_window(table, "main", ops, kStateAll));
    on_window_moved(table, "main", ops, {200, 150});
    on_window_resized(table, "main", ops, {1100, 750});
    EXPECT_EQ(table.states["main"], record(1100, 750, 200, 150, 100, 60, false, false));

    // maximizing moves the window: the earlier place is kept in prev_x/prev_y; the size is not taken
    w.maximized = true;
    on_window_moved(table, "main", ops, {0, 0});
    on_window_resized(table, "main", ops, {1920, 1050});
    w.maximized = false;
    w.minimized = true;
    on_window_moved(table, "main", ops, {-32000, -32000});
    on_window_resized(table, "main", ops, {10, 10});
    EXPECT_EQ(table.states["main"], record(1100, 750, 0, 0, 200, 150, false, false));

    // while a restore runs, its own moves are not recorded
    {
        std::lock_guard restoring(table.restore_lock);
        w.minimized = false;
        on_window_moved(table, "main", ops, {7, 7});
    }
    EXPECT_EQ(table.states["main"].x, 0);

    // closing while maximized: size and position from before, the maximized place as x, y
    w.maximized = true;
    w.visible = true;
    w.size = {1920, 1050};
    on_window_close_requested(table, "main", ops);
    EXPECT_EQ(table.states["main"], record(1100, 750, 0, 0, 200, 150, true, true));
    // ... and the next start puts it at its earlier place, then maximizes it
    FakeWindow next;
    ASSERT_TRUE(restore_window(table, "main", next.ops(), kStateAll));
    EXPECT_EQ(next.calls,
              (Calls{"decorated", "move 200,150", "size 1100x750", "maximize", "windowed", "show", "focus"}));
}

// Full screen (the window's own, or the page's, which is the same to the window manager) covers
// the geometry the window had before: it is kept, and a window closed in full screen comes back in
// full screen over its earlier size, place and maximized state.
TEST(WindowState, FullScreenKeepsTheGeometryFromBefore) {
    for (bool maximized_before : {false, true}) {
        SCOPED_TRACE(maximized_before ? "maximized before" : "normal before");
        WindowStateTable table;
        FakeWindow w;
        WindowOps ops = w.ops();
        ASSERT_TRUE(restore_window(table, "main", ops, kStateAll));
        on_window_moved(table, "main", ops, {160, 100});
        on_window_resized(table, "main", ops, {1280, 800});
        w.position = {160, 100};
        w.size = {1280, 800};
        if (maximized_before) {
            w.maximized = true;
            on_window_state_changed(table, "main", ops);
            on_window_moved(table, "main", ops, {0, 0});
        }
        // full screen; this window manager drops the maximized state meanwhile
        w.fullscreen = true;
        w.maximized = false;
        w.position = {0, 0};
        w.size = {1920, 1080};
        on_window_state_changed(table, "main", ops);
        on_window_moved(table, "main", ops, {0, 0});
        on_window_resized(table, "main", ops, {1920, 1080});
        w.visible = true;
        on_window_close_requested(table, "main", ops);
        const SavedWindowState expected = maximized_before
                                              ? record(1280, 800, 0, 0, 160, 100, true, true, true)
                                              : record(1280, 800, 160, 100, 100, 60, false, true, true);
        EXPECT_EQ(table.states["main"], expected);
        // the file written on quit holds the same
        std::map<std::string, const WindowOps*> open{{"main", &ops}};
        fs::path dir = fs::temp_directory_path() / ("duvarel-fullscreen-" + std::to_string(::getpid()));
        ASSERT_TRUE(save_window_state(table, open, dir.string(), "state.json"));
        EXPECT_EQ(load_window_state((dir / "state.json").string())["main"], expected);
        fs::remove_all(dir);

        FakeWindow next;
        ASSERT_TRUE(restore_window(table, "main", next.ops(), kStateAll));
        EXPECT_EQ(next.calls,
                  (Calls{"decorated", "move 160,100", "size 1280x800",
                         maximized_before ? "maximize" : "unmaximize", "fullscreen", "show", "focus"}));
    }
    // a window manager that keeps reporting the maximized state in full screen
    WindowStateTable table;
    table.states["main"] = record(1280, 800, 160, 100, 160, 100);
    FakeWindow w;
    w.fullscreen = true;
    w.maximized = true;
    on_window_close_requested(table, "main", w.ops());
    EXPECT_EQ(table.states["main"], record(1280, 800, 160, 100, 160, 100, true, false, true));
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
    WindowStateTable table;
    table.states["main"] = record(1, 2, 3, 4, 5, 6);
    table.states["closed"] = record(7, 8, 9, 10, 11, 12);
    FakeWindow w;
    w.visible = true;
    WindowOps ops = w.ops();
    ASSERT_TRUE(save_window_state(table, {{"main", &ops}}, dir.string(), ".window-state.json"));
    StateMap saved = load_window_state((dir / ".window-state.json").string());
    EXPECT_EQ(saved["main"], record(1280, 800, 100, 60, 5, 6, false, true));
    EXPECT_EQ(saved["closed"], record(7, 8, 9, 10, 11, 12));
    EXPECT_FALSE(fs::exists(dir / ".window-state.json.tmp"));
    EXPECT_TRUE(load_window_state((dir / "nada.json").string()).empty());
    // a folder where the file goes, or an oversized file, reads as nothing remembered
    fs::create_directories(dir / "pasta.json");
    EXPECT_TRUE(load_window_state((dir / "pasta.json").string()).empty());
    std::ofstream(dir / "grande.json") << std::string(2 << 20, ' ');
    EXPECT_TRUE(load_window_state((dir / "grande.json").string()).empty());
    // without the position flag (Wayland) the record keeps the position it had; the size is taken
    w.position = {400, 300};
    w.size = {1100, 700};
    ASSERT_TRUE(save_window_state(table, {{"main", &ops}}, dir.string(), "sem-posicao.json",
                                  kStateAll & ~kStatePosition));
    EXPECT_EQ(load_window_state((dir / "sem-posicao.json").string())["main"],
              record(1100, 700, 100, 60, 5, 6, false, true));
    // a file that cannot be written leaves the old one as it was
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    if (tests::folder_permissions_bind()) {
        EXPECT_FALSE(save_window_state(table, {}, dir.string(), ".window-state.json"));
        EXPECT_EQ(load_window_state((dir / ".window-state.json").string())["main"].width, 1280u);
    }
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir.parent_path());
}

// The file is replaced on every save (also where a rename does not replace by itself), holds
// exactly the serialized bytes (no line ending translation), and its folder may have any name.
TEST(WindowState, SavedAgainInAFolderWithANonAsciiName) {
    fs::path root = tests::fresh_test_folder("duvarel-state");
    const std::string folder = path_utf8(root) + "/Jo\xc3\xa3o/Duvarel";
    WindowStateTable table;
    table.states["main"] = record(1, 2, 3, 4, 5, 6);
    FakeWindow w;
    WindowOps ops = w.ops();
    ASSERT_TRUE(save_window_state(table, {}, folder, ".window-state.json"));
    Status again = save_window_state(table, {{"main", &ops}}, folder, ".window-state.json");
    ASSERT_TRUE(again) << again.error();
    const std::string file = folder + "/.window-state.json";
    EXPECT_EQ(load_window_state(file)["main"], record(1280, 800, 100, 60, 5, 6, false, false));
    {
        std::ifstream in(utf8_path(file), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, serialize_window_state(table.states));
    }

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        names.push_back(path_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"Jo\xc3\xa3o"});
    fs::remove_all(root);
}

}  // namespace
}  // namespace duvarel
