#include "lib/core/window_fit.h"

#include <algorithm>

namespace duvarel {

Size fitted_minimum_size(Size configured, const MonitorArea& monitor, Size frame) {
    const bool has_work_area = monitor.work_width > 0 && monitor.work_height > 0;
    const std::uint32_t width = has_work_area ? monitor.work_width : monitor.width;
    const std::uint32_t height = has_work_area ? monitor.work_height : monitor.height;
    auto room = [](std::uint32_t area, std::uint32_t taken) { return area > taken ? area - taken : 0u; };
    return {std::max(1u, std::min(configured.width, room(width, frame.width))),
            std::max(1u, std::min(configured.height, room(height, frame.height)))};
}

}  // namespace duvarel
