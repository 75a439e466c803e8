#include "lib/core/web_platform.h"

#include "lib/core/accelerator.h"

namespace duvarel {

std::string capability_line(const Capabilities& c) {
    std::string own = c.engine_own.empty() ? std::string() : c.engine_own + "'s own";
    auto on = [&own](bool value) -> std::string { return !own.empty() ? own : value ? "on" : "off"; };
    auto present = [&own](bool value) -> std::string { return !own.empty() ? own : value ? "on" : "absent"; };
    std::string line = "recursos da página: " + c.engine;
    line += "; threads " + on(c.threads);
    if (own.empty()) {
        line += "; media AAC/H.264/MP3 " + on(c.media_decoders);
        line += ", AV1 " + on(c.av1_decoder);
    } else {
        line += "; media " + own;
    }
    line += "; WebGL in workers " + on(c.webgl_in_workers);
    line += "; storage estimate " + on(c.storage_estimate);
    line += "; WebRTC " + present(c.webrtc);
    line += "; WebGPU " + present(c.webgpu);
    if (c.gpu_off) line += "; GPU off";
    return line;
}

bool gamepad_input_is_play(GamepadInput input, double value) {
    switch (input) {
        case GamepadInput::button_press: return true;
        case GamepadInput::hat: return value != 0;
    }
    return false;
}

bool gamepad_axis_is_play(GamepadAxis& axis, double position) {
    constexpr double kPlayTravel = 0.5;  // a quarter of -1..1
    if (!axis.known) {
        axis = {true, position};
        return false;
    }
    if (position - axis.reference < kPlayTravel && axis.reference - position < kPlayTravel) return false;
    axis.reference = position;
    return true;
}

std::int64_t gamepad_use_left_ms(std::int64_t last_play_ms, std::int64_t now_ms, std::int64_t idle_ms) {
    if (now_ms < last_play_ms) return idle_ms;  // a clock that went back: as if just played
    std::int64_t since = now_ms - last_play_ms;
    return since >= idle_ms ? 0 : idle_ms - since;
}

std::string page_key_script(const PageKey& key) {
    std::string name, code;
    if (key.virtual_key == kVirtualKeyEscape) {
        name = code = "Escape";
    } else if (key.virtual_key == kVirtualKeyF) {
        name = key.shift ? "F" : "f";
        code = "KeyF";
    } else {
        return {};
    }
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string number = std::to_string(key.virtual_key);
    return std::string(
               "(function () { var t = document.activeElement || document.body || document.documentElement;"
               " t.dispatchEvent(new KeyboardEvent('") +
           (key.down ? "keydown" : "keyup") + "', {key: '" + name + "', code: '" + code +
           "', keyCode: " + number + ", which: " + number + ", shiftKey: " + flag(key.shift) +
           ", ctrlKey: " + flag(key.ctrl) + ", altKey: " + flag(key.alt) + ", repeat: " + flag(key.repeat) +
           ", bubbles: true, cancelable: true, composed: true})); })()";
}

}  // namespace duvarel
