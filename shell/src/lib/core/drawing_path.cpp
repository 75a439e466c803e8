#include "lib/core/drawing_path.h"

#include <nlohmann/json.hpp>

#include "lib/core/strict_json.h"

namespace duvarel {

bool switch_is_on(const char* value) {
    return value && *value && std::string_view(value) != "0";
}

DrawingPath choose_drawing_path(bool player_asks, const GraphicsDriver& driver,
                                const std::optional<DrawingMemory>& memory) {
    if (player_asks || !driver.display || !driver.context) return DrawingPath::safe;
    if (memory && memory->driver == driver.driver && memory->renderer == driver.renderer &&
        memory->version == driver.version)
        return DrawingPath::safe;
    return DrawingPath::fast;
}

bool software_rasterizer(const GraphicsDriver& driver) {
    std::string_view renderer = driver.renderer;
    return driver.driver == "swrast" || driver.driver == "kms_swrast" || renderer.rfind("llvmpipe", 0) == 0 ||
           renderer.rfind("softpipe", 0) == 0;
}

bool client_side_window_buffer(DrawingPath path, const GraphicsDriver& driver) {
    return path == DrawingPath::safe || software_rasterizer(driver);
}

DrawingMemory drawing_memory_of(const GraphicsDriver& driver) {
    return {driver.driver, driver.renderer, driver.version};
}

std::optional<DrawingMemory> parse_drawing_memory(std::string_view text) {
    auto doc = parse_json(text);
    if (!doc || !doc->duplicates.empty() || !doc->value.is_object()) return std::nullopt;
    const nlohmann::json& v = doc->value;
    DrawingMemory memory;
    for (auto [key, field] : {std::pair{"driver", &memory.driver}, std::pair{"renderer", &memory.renderer},
                              std::pair{"version", &memory.version}}) {
        auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return memory;
}

std::string drawing_memory_text(const DrawingMemory& memory) {
    nlohmann::json v = {{"driver", memory.driver},
                        {"renderer", memory.renderer},
                        {"version", memory.version},
                        {"path", "safe"}};
    return v.dump(2) + "\n";
}

namespace {

void path_failed(DrawingWatch& state, DrawingSteps& steps) {
    state.given_up = true;
    steps.stop_looking = true;
    if (state.path == DrawingPath::fast) {
        steps.fall_back = true;
    } else {
        steps.report_no_drawing = true;
    }
}

void looked(DrawingWatch& state, DrawingSteps& steps) {
    if (++state.looks >= kMostFrameLooks) steps.stop_looking = true;
}

}  // namespace

DrawingSteps on_drawing_event(DrawingWatch& state, DrawingEvent event) {
    DrawingSteps steps;
    if (state.given_up) return steps;
    switch (event) {
        case DrawingEvent::page_committed: state.ends_in_a_row = 0; break;
        case DrawingEvent::page_ended:
            if (++state.ends_in_a_row >= kPageEndsInARow) {
                path_failed(state, steps);
            } else {
                steps.recover = true;
            }
            break;
        case DrawingEvent::gpu_process_ended:
            // with the GPU off there is nothing left to fall back to: each end is only recovered
            if (++state.gpu_process_ends >= kGpuProcessEndsInARun && state.path == DrawingPath::fast) {
                path_failed(state, steps);
            } else {
                steps.recover = true;
            }
            break;
        case DrawingEvent::window_shows_page:
            state.frame_seen = true;
            state.blank_looks = 0;
            steps.stop_looking = true;
            break;
        case DrawingEvent::window_blank:
            if (state.frame_seen) break;
            if (++state.blank_looks >= kBlankLooksInARow) {
                path_failed(state, steps);
                break;
            }
            looked(state, steps);
            break;
        case DrawingEvent::look_told_nothing:
            state.blank_looks = 0;
            looked(state, steps);
            break;
    }
    return steps;
}

std::string no_drawing_text(std::string_view driver) {
    std::string named =
        driver.empty() ? std::string("o driver de video") : "o driver de video (" + std::string(driver) + ")";
    return "O Duvarel nao consegue mostrar o jogo: " + named +
           " deste computador falhou ao desenhar a janela.\n\nAtualize ou reinstale o driver de video e abra "
           "o "
           "Duvarel de novo.";
}

}  // namespace duvarel
