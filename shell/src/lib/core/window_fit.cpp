/*
 * Caps a configured minimum size, each axis alone, at what the monitor's usable area leaves inside
 * the window frame: 800 wide on a 768-wide area with a 10-wide frame becomes 758.
 */
#include "lib/core/window_fit.h"

#include <algorithm>

namespace duvarel {

Size fitted_minimum_size(Size configured, const MonitorArea& monitor, Size frame) {
    const MonitorArea usable = usable_area(monitor);
    const std::uint32_t width = usable.width;
    const std::uint32_t height = usable.height;
    // Unsigned subtraction would wrap where the frame is larger than the area; that case gives 0,
    // which the floor of 1 below lifts.
    auto room = [](std::uint32_t area, std::uint32_t taken) { return area > taken ? area - taken : 0u; };
    return {std::max(1u, std::min(configured.width, room(width, frame.width))),
            std::max(1u, std::min(configured.height, room(height, frame.height)))};
}

}  // namespace duvarel
