#include "lib/core/monitor_windows.h"

namespace duvarel {

MonitorArea monitor_area(const MONITORINFO& info) {
    const RECT& m = info.rcMonitor;
    const RECT& w = info.rcWork;
    return {m.left,
            m.top,
            static_cast<std::uint32_t>(m.right - m.left),
            static_cast<std::uint32_t>(m.bottom - m.top),
            w.left,
            w.top,
            static_cast<std::uint32_t>(w.right - w.left),
            static_cast<std::uint32_t>(w.bottom - w.top)};
}

}  // namespace duvarel
