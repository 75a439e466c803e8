#include <gtest/gtest.h>

#include "lib/core/drawing_path.h"

namespace duvarel {
namespace {

GraphicsDriver working() {
    return {true, true, "swrast", "llvmpipe (LLVM 15.0.6, 256 bits)", "OpenGL ES 3.2 Mesa 22.3.6"};
}

TEST(DrawingPath, ChosenAtStart) {
    GraphicsDriver no_display{};
    GraphicsDriver no_context = working();
    no_context.context = false;
    DrawingMemory same = drawing_memory_of(working());
    DrawingMemory updated = same;
    updated.version = "OpenGL ES 3.2 Mesa 23.0.0";
    DrawingMemory other_gpu = same;
    other_gpu.driver = "iris";
    struct Case {
        const char* what;
        bool player_asks;
        GraphicsDriver driver;
        std::optional<DrawingMemory> memory;
        DrawingPath path;
    } cases[] = {
        {"a working driver", false, working(), std::nullopt, DrawingPath::fast},
        {"the player's switch", true, working(), std::nullopt, DrawingPath::safe},
        {"no display (the engine would abort)", false, no_display, std::nullopt, DrawingPath::safe},
        {"no GLES 2 context (a blank window)", false, no_context, std::nullopt, DrawingPath::safe},
        {"the fast path failed on this driver", false, working(), same, DrawingPath::safe},
        {"... and the driver was updated since", false, working(), updated, DrawingPath::fast},
        {"... or another driver runs now", false, working(), other_gpu, DrawingPath::fast},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_drawing_path(c.player_asks, c.driver, c.memory), c.path) << c.what;

    EXPECT_TRUE(switch_is_on("1"));
    EXPECT_TRUE(switch_is_on("sim"));
    EXPECT_FALSE(switch_is_on("0"));
    EXPECT_FALSE(switch_is_on(""));
    EXPECT_FALSE(switch_is_on(nullptr));
}

TEST(DrawingPath, WindowBufferInTheClientOnlyWhereFramesComeFromTheProcessor) {
    GraphicsDriver gpu{true, true, "iris", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                       "OpenGL ES 3.2 Mesa 22.3.6"};
    GraphicsDriver softpipe = gpu;
    softpipe.renderer = "softpipe";
    EXPECT_TRUE(client_side_window_buffer(DrawingPath::fast, working()));  // llvmpipe
    EXPECT_TRUE(client_side_window_buffer(DrawingPath::fast, softpipe));
    EXPECT_TRUE(client_side_window_buffer(DrawingPath::safe, gpu));
    EXPECT_FALSE(client_side_window_buffer(DrawingPath::fast, gpu));
    EXPECT_TRUE(client_side_window_buffer(DrawingPath::safe, GraphicsDriver{}));
    EXPECT_FALSE(client_side_window_buffer(DrawingPath::fast, GraphicsDriver{true, true, "", "", ""}));
}

TEST(DrawingPath, MemoryReadsBackAndRefusesForeignText) {
    DrawingMemory memory = drawing_memory_of(working());
    auto back = parse_drawing_memory(drawing_memory_text(memory));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->driver, memory.driver);
    EXPECT_EQ(back->renderer, memory.renderer);
    EXPECT_EQ(back->version, memory.version);
    for (const char* text :
         {"", "[]", "{\"driver\":\"x\"}", "{\"driver\":1,\"renderer\":\"\",\"version\":\"\"}",
          "{\"driver\":\"a\",\"driver\":\"b\",\"renderer\":\"\",\"version\":\"\"}", "{\"driver\""})
        EXPECT_FALSE(parse_drawing_memory(text)) << text;
}

TEST(DrawingPath, PageEndsInARowStopRecovery) {
    for (DrawingPath path : {DrawingPath::fast, DrawingPath::safe}) {
        DrawingWatch w;
        w.path = path;
        // a process that dies after showing a page is brought back as often as it dies
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(on_drawing_event(w, DrawingEvent::page_ended).recover);
            on_drawing_event(w, DrawingEvent::page_committed);
        }
        for (unsigned i = 1; i < kPageEndsInARow; ++i)
            EXPECT_TRUE(on_drawing_event(w, DrawingEvent::page_ended).recover);
        DrawingSteps last = on_drawing_event(w, DrawingEvent::page_ended);
        EXPECT_FALSE(last.recover);
        EXPECT_EQ(last.fall_back, path == DrawingPath::fast);
        EXPECT_EQ(last.report_no_drawing, path == DrawingPath::safe);
        // once given up, nothing more happens, whatever comes
        for (DrawingEvent e :
             {DrawingEvent::page_ended, DrawingEvent::page_committed, DrawingEvent::window_blank}) {
            DrawingSteps after = on_drawing_event(w, e);
            EXPECT_FALSE(after.recover || after.fall_back || after.report_no_drawing);
        }
    }
}

TEST(DrawingPath, GpuProcessEndsInOneRunTurnTheGpuOff) {
    DrawingWatch fast;
    // its ends add up over the run, pages shown in between or not
    for (unsigned i = 1; i < kGpuProcessEndsInARun; ++i) {
        EXPECT_TRUE(on_drawing_event(fast, DrawingEvent::gpu_process_ended).recover);
        on_drawing_event(fast, DrawingEvent::page_committed);
    }
    DrawingSteps last = on_drawing_event(fast, DrawingEvent::gpu_process_ended);
    EXPECT_TRUE(last.fall_back);
    EXPECT_FALSE(last.recover || last.report_no_drawing);

    DrawingWatch safe;  // the GPU already off: recovered each time, never reported
    safe.path = DrawingPath::safe;
    for (int i = 0; i < 10; ++i) {
        DrawingSteps steps = on_drawing_event(safe, DrawingEvent::gpu_process_ended);
        EXPECT_TRUE(steps.recover);
        EXPECT_FALSE(steps.fall_back || steps.report_no_drawing);
    }
}

TEST(DrawingPath, BlankWindowFallsBackOnlyWhenNoFrameEverShowed) {
    DrawingWatch w;
    for (unsigned i = 1; i < kBlankLooksInARow; ++i)
        EXPECT_FALSE(on_drawing_event(w, DrawingEvent::window_blank).fall_back);
    EXPECT_TRUE(on_drawing_event(w, DrawingEvent::window_blank).fall_back);

    DrawingWatch broken_run;  // blank looks not in a row do not add up
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(on_drawing_event(broken_run, DrawingEvent::window_blank).fall_back);
        on_drawing_event(broken_run, DrawingEvent::look_told_nothing);
    }

    DrawingWatch shown;
    EXPECT_TRUE(on_drawing_event(shown, DrawingEvent::window_shows_page).stop_looking);
    for (unsigned i = 0; i < kBlankLooksInARow; ++i)
        EXPECT_FALSE(on_drawing_event(shown, DrawingEvent::window_blank).fall_back);

    DrawingWatch single_colour;  // a page of one colour tells nothing: the looks end
    bool stopped = false;
    for (unsigned i = 0; i < kMostFrameLooks && !stopped; ++i)
        stopped = on_drawing_event(single_colour, DrawingEvent::look_told_nothing).stop_looking;
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(single_colour.given_up);
}

TEST(DrawingPath, NoticeNamesTheDriver) {
    EXPECT_NE(no_drawing_text("iris").find("driver de video (iris)"), std::string::npos);
    EXPECT_NE(no_drawing_text("").find("o driver de video deste computador"), std::string::npos);
}

}  // namespace
}  // namespace duvarel
