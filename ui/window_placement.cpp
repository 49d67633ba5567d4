#include "ui/window_placement.h"

#include <algorithm>
#include <cmath>

namespace WinUI {

namespace {

// The side bar's width and the ticker bar's height (x scale), and the gap snap_window keeps.
constexpr float kLeftBar = 38.0f;
constexpr float kTopBar = 50.0f;
constexpr float kSnapGap = 2.0f;

// A change smaller than this is the GUI rounding a position or size, not the user.
constexpr float kMovedPx = 0.5f;

float clamp_start(float start, float length, float lo, float hi)
{
    return std::max(lo, std::min(start, hi - length));
}

} // namespace

bool is_set(const WindowRect& r)
{
    for (const float v : r)
        if (!std::isfinite(v))
            return false;
    return r[0] != -1.0f && r[2] > 0.0f && r[3] > 0.0f;
}

Rect main_area(float viewport_w, float viewport_h, float scale)
{
    const float left = (kLeftBar + kSnapGap) * scale;
    const float top = (kTopBar + kSnapGap) * scale;
    return {left, top, viewport_w - left, viewport_h - top};
}

Rect fitted(const Rect& stored, const Rect& area)
{
    if (!(area.w > 0.0f) || !(area.h > 0.0f))
        return stored;
    Rect shown = stored;
    shown.w = std::min(stored.w, area.w);
    shown.h = std::min(stored.h, area.h);
    shown.x = clamp_start(stored.x, shown.w, area.x, area.right());
    shown.y = clamp_start(stored.y, shown.h, area.y, area.bottom());
    return shown;
}

std::optional<Rect> WindowPlacement::before(WindowRect& stored, const Rect& first_use, const Rect& area, bool exists,
                                            bool user_driven)
{
    if (!is_set(stored))
        stored = kUnsetRect; // not a place: opens at its first-use place, which is not stored
    if (!exists) { // a new window (or a new GUI context): nothing of the last one holds
        imposed_.reset();
        shown_.reset();
        user_set_ = 0;
    }
    // The first-use place is the current program window's: unset stays unset until
    // the user moves or resizes the window, so a first start in a small window (a
    // laptop) leaves nothing squeezed behind for the next start on a large screen.
    const Rect base = is_set(stored) ? rect_of(stored) : first_use;
    base_ = base;
    if (user_driven && exists)
        return std::nullopt; // in the user's hand: placed again once let go
    const Rect want = fitted(base, area);
    // Let go: what the user changed is stored as it is seen.
    if (user_set_ != 0) {
        hold_place(stored);
        const WindowRect seen = stored_rect(want);
        for (int i = 0; i < 4; ++i)
            if (user_set_ & (1u << i))
                stored[i] = seen[i];
        user_set_ = 0;
    }
    if (imposed_ && *imposed_ == want)
        return std::nullopt;
    imposed_ = want;
    return want;
}

void WindowPlacement::after(WindowRect& stored, const Rect& shown, bool user_driven)
{
    if (user_driven && shown_) {
        const float was[4] = {shown_->x, shown_->y, shown_->w, shown_->h};
        const float now[4] = {shown.x, shown.y, shown.w, shown.h};
        for (int i = 0; i < 4; ++i)
            if (std::fabs(now[i] - was[i]) >= kMovedPx) {
                hold_place(stored);
                stored[i] = now[i];
                user_set_ |= 1u << i;
            }
    }
    shown_ = shown;
}

void WindowPlacement::hold_place(WindowRect& stored) const
{
    // The edges the user did not touch keep the place the window was shown from.
    if (!is_set(stored))
        stored = stored_rect(base_ ? *base_ : shown_.value_or(Rect{}));
}

} // namespace WinUI
