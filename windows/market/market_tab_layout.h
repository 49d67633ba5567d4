#pragma once
// Where the market tab's windows open the first time, and the rule that keeps each
// of them in sight afterwards. At first use the desk opens beside the "Market Chart"
// window where it fits, else below it, else beside a narrower chart window; on a
// smaller screen (800 x 500) at its least width beside a chart window narrowed
// further; and only where even that leaves no usable chart window, over the chart's
// side of it, below its header: never over the order book or the header's price. Later a click may bring any window
// to the front; a window then lying wholly behind another is brought back in front,
// so no click hides one for good.
#include "ui/window_placement.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

namespace MarketTabLayout {

// Rectangles in pixels, relative to the main viewport.
using Rect = WinUI::Rect;

// First-use sizes at scale 1 (multiplied by the UI scale).
inline constexpr float kMarketX = 48.0f;  // side bar and a margin
inline constexpr float kMarketY = 60.0f;  // ticker bar and a margin
inline constexpr float kMarketWidth = 1000.0f;
inline constexpr float kMarketHeight = 600.0f;
inline constexpr float kDeskWidth = 320.0f;   // the least desk width
inline constexpr float kDeskHeight = 430.0f;
inline constexpr float kGap = 10.0f;             // between the windows and from the screen's edge
inline constexpr float kMinMarketWidth = 560.0f; // the chart window is not narrowed below this
// ... unless the desk could not be beside it otherwise: then down to this, with the
// desk at its least width.
inline constexpr float kMinSmallMarketWidth = 400.0f;
inline constexpr float kChartHeaderRoom = 50.0f; // a desk over the chart window stays below its header

struct Placement {
    Rect market;
    Rect desk;
};

// The first-use rectangles on a screen `screen_w` x `screen_h` pixels at `scale`, for
// a desk `desk_w` pixels wide (the width its tables need; kDeskWidth at the scale when
// not given). The windows lie apart down to a screen about 800 pixels wide; below
// that the desk lies over the chart's side of the chart window, below its header,
// shortened to the screen.
Placement first_use(float screen_w, float screen_h, float scale, float desk_w = 0.0f);

// True when the rectangles share any area (touching edges do not).
bool overlap(const Rect& a, const Rect& b);
// True when `inner` lies wholly inside `outer`.
bool covers(const Rect& outer, const Rect& inner);

// Given the shown windows back to front, the one to bring to the front: the
// backmost that lies wholly behind a window in front of it (unless both have the
// same rectangle, where raising one would hide the other). None when all show.
std::optional<std::size_t> window_to_raise(const std::vector<Rect>& back_to_front);

// After the tab's windows were drawn this frame: brings one of the named windows
// that lies wholly behind another of them to the front. UI thread only.
void keep_uncovered(std::initializer_list<const char*> window_names);

// Whether a window that is to stay reachable goes to the front, given the windows
// drawn in front of it: when one of them overlaps it, unless it lies wholly inside
// the window (raising the window would hide that one, which keep_uncovered raises).
bool comes_forward(const Rect& window, const std::vector<Rect>& in_front);

// After the tab's windows were drawn this frame: brings the window `name` to the
// front when comes_forward says so for those of `others` drawn in front of it.
// UI thread only.
void keep_in_front(const char* name, std::initializer_list<const char*> others);

} // namespace MarketTabLayout
