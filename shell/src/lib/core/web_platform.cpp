#include "lib/core/web_platform.h"

namespace duvarel {

std::string capability_line(const Capabilities& c) {
    auto on = [](bool value) { return value ? "on" : "off"; };
    std::string line = "recursos da página: " + c.engine;
    line += std::string("; threads ") + on(c.threads);
    line += std::string("; media AAC/H.264/MP3 ") + on(c.media_decoders);
    line += std::string(", AV1 ") + on(c.av1_decoder);
    line += std::string("; WebGL in workers ") + on(c.webgl_in_workers);
    line += std::string("; storage estimate ") + on(c.storage_estimate);
    line += std::string("; WebRTC ") + (c.webrtc ? "on" : "absent");
    line += std::string("; WebGPU ") + (c.webgpu ? "on" : "absent");
    return line;
}

}  // namespace duvarel
