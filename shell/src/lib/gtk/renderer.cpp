// Workaround for an engine fault: WebKitGTK's DMA-BUF renderer (the default since WebKitGTK 2.42)
// shares the page's frames with the window through GBM buffers, and with NVIDIA's own driver those
// frames never reach the screen: the window stays blank while the page runs. The engine then draws
// through shared memory instead when WEBKIT_DISABLE_DMABUF_RENDERER is set, which is what this does
// when that driver's kernel module is loaded, or when the player sets DUVAREL_NO_DMABUF (or its
// first name, DUVAREL_SEM_DMABUF).
//
// Remove this file (with use_dmabuf_fallback and the switch) once every WebKitGTK the client is
// packaged for draws the game on NVIDIA's own driver with neither variable set: the game shows on
// such a machine in a plain run of the client with this function emptied.
#include "lib/gtk/renderer.h"

#include <unistd.h>

#include <cstdlib>

#include "lib/core/desktop.h"

namespace duvarel {

void choose_renderer() {
    bool nvidia =
        ::access("/sys/module/nvidia_drm", F_OK) == 0 || ::access("/proc/driver/nvidia/version", F_OK) == 0;
    bool player_switch =
        std::getenv(kNoDmabufSwitch) != nullptr || std::getenv(kNoDmabufSwitchAlias) != nullptr;
    if (use_dmabuf_fallback(player_switch, nvidia, std::getenv(kEngineDmabufVariable) != nullptr)) {
        ::setenv(kEngineDmabufVariable, "1", 0);
    }
}

}  // namespace duvarel
