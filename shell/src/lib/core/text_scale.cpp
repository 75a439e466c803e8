#include "lib/core/text_scale.h"

#include <algorithm>
#include <cmath>

namespace duvarel {
namespace {

std::optional<double> usable(std::optional<double> scale) {
    if (!scale || !std::isfinite(*scale) || *scale <= 0) return std::nullopt;
    return scale;
}

}  // namespace

double page_zoom_for_text_scale(std::optional<double> text_scaling_factor, std::optional<double> xft_dpi) {
    std::optional<double> scale = usable(text_scaling_factor);
    if (!scale && xft_dpi) scale = usable(*xft_dpi / kBaseDpi);
    return std::clamp(scale.value_or(1.0), kMinPageZoom, kMaxPageZoom);
}

double view_zoom_level(double page_zoom, std::optional<double> xft_dpi) {
    std::optional<double> engine = xft_dpi ? usable(*xft_dpi / kBaseDpi) : std::nullopt;
    return page_zoom / engine.value_or(1.0);
}

}  // namespace duvarel
