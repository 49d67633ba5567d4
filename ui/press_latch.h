#pragma once
// A button whose face (what it shows, and so what a press does: Run or Stop) can change
// while the cursor is on it, without the user doing anything: another thread changes
// what it is about. A press acts on the face the button showed when the press began
// (the last frame drawn before it), never on the face of the frame the press ends in;
// while it is held the button goes on showing that face. Plain state, no drawing: the
// window passes in what ImGui reported about the button each frame. UI thread only.
#include <cstdint>
#include <map>
#include <optional>

namespace WinUI {

template <class Face> class PressLatch {
public:
    // The face to draw for button `key` this frame: the one a press on it holds, else
    // `current`.
    Face face(int64_t key, Face current) const
    {
        return pressed_ && pressed_->key == key ? pressed_->face : current;
    }

    // After button `key` was drawn showing `drawn`: `began` when a press on it began this
    // frame, `held` while it is held, `ended` when it ended on the button (a click).
    // Returns the face to act on when it ended, nullopt otherwise.
    std::optional<Face> update(int64_t key, Face drawn, bool began, bool held, bool ended)
    {
        auto seen = shown_.find(key);
        if (began)
            pressed_ = Pressed{key, seen != shown_.end() ? seen->second : drawn};
        std::optional<Face> act;
        if (pressed_ && pressed_->key == key) {
            if (ended)
                act = pressed_->face;
            if (ended || !held)
                pressed_.reset();
        } else if (ended) {
            act = drawn; // a press this latch never saw begin
        }
        shown_[key] = drawn;
        return act;
    }

private:
    struct Pressed {
        int64_t key;
        Face face;
    };
    std::optional<Pressed> pressed_;
    std::map<int64_t, Face> shown_; // what each button showed in its last frame
};

} // namespace WinUI
