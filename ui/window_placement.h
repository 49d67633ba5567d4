#pragma once
// Where a movable window is shown, kept apart from where the user put it. The stored
// rectangle (in AppState, and so in app_state.txt) is the place the user set: it
// changes only while the user moves or resizes the window. Every frame the window
// shows that rectangle fitted into the program window's main area (right of the side
// bar, below the ticker bar): shrunk where it is larger, moved inside where it sticks
// out. So a moment in a small program window, or a start on a smaller screen, never
// rewrites the stored places, and the windows go back to them when there is room.
// A window the user never moved or resized stores nothing: it opens at the first-use
// place its caller reckons for the program window as it is now.
// Plain data; win_ui.h applies it to the GUI's windows.
#include "core/app_state.h"

#include <optional>

namespace WinUI {

// A rectangle in pixels, relative to the main viewport.
struct Rect {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
    bool operator==(const Rect&) const = default;
};

inline Rect rect_of(const WindowRect& r) { return {r[0], r[1], r[2], r[3]}; }
inline WindowRect stored_rect(const Rect& r) { return {r.x, r.y, r.w, r.h}; }
// A stored rectangle that holds a place: x = -1 means unset, and one that is not a
// place (no size, or a value that is not a number) counts as unset too.
bool is_set(const WindowRect& r);

// The part of a viewport `viewport_w` x `viewport_h` that movable windows are shown
// in: right of the side bar and below the ticker bar, 2 x scale clear of them (where
// snap_window keeps a window), up to the viewport's right and bottom edges.
Rect main_area(float viewport_w, float viewport_h, float scale);

// `stored` as it is shown in `area`: no larger than the area, and inside it. An area
// without room (a minimised program window) leaves it as it is.
Rect fitted(const Rect& stored, const Rect& area);

// One movable window's placement, frame by frame. UI thread only.
class WindowPlacement {
public:
    // Before the window is begun. An unset `stored` shows `first_use` and stays unset
    // (a stored rectangle that is not a place becomes unset). `exists`: the
    // GUI already has the window; `user_driven`: the user is moving or resizing it.
    // Returns the rectangle the window is to be shown at this frame, or nothing when
    // it stays where it is (it already shows `stored` fitted into `area`, or the user
    // has it in hand).
    std::optional<Rect> before(WindowRect& stored, const Rect& first_use, const Rect& area, bool exists,
                               bool user_driven);

    // After the window was drawn, `shown` being its rectangle now. Of a window the
    // user moves or resizes, the edges that changed since the previous frame become
    // the stored place (once let go, as far as the area shows them: a window dragged
    // past the edge stays where it is seen); other changes, such as the fitting
    // above, are for display only.
    void after(WindowRect& stored, const Rect& shown, bool user_driven);

private:
    // An unset `stored` takes the place the window is shown from, before an edge the user changed.
    void hold_place(WindowRect& stored) const;

    std::optional<Rect> base_;    // the place before() showed the window from: stored, or first use
    std::optional<Rect> imposed_; // what before() last put the window at
    std::optional<Rect> shown_;   // the window's rectangle after the previous frame
    unsigned user_set_ = 0;       // bits 0-3: x, y, w, h the user changed while holding it
};

} // namespace WinUI
