#pragma once
// The desktop's text scaling becomes the page's zoom, so the game's text is as large as the
// desktop's on a large screen; bounded so the game still fits its window.
#include <optional>

namespace duvarel {

inline constexpr double kMinPageZoom = 1.0;
inline constexpr double kMaxPageZoom = 2.0;
// The resolution X11 desktops take for a scale of 1.
inline constexpr double kBaseDpi = 96.0;

// `text_scaling_factor`: GNOME's, when the player set one; `xft_dpi`: the X resource Xft.dpi (or
// the session's Xft/DPI), when there is one. The first that is a usable number decides; the page's
// zoom is that scale within the bounds, 1 when neither says anything.
double page_zoom_for_text_scale(std::optional<double> text_scaling_factor, std::optional<double> xft_dpi);

// The engine already zooms the page by Xft.dpi over 96 itself: the zoom level the view is given
// makes up the rest, so the page ends at `page_zoom` (and Xft.dpi is not counted twice).
double view_zoom_level(double page_zoom, std::optional<double> xft_dpi);

}  // namespace duvarel
