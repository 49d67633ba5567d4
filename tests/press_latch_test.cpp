// ctest-libs: core
// A press acts on what its button showed when the press began, whatever the button
// shows in the frame the press ends in.
#include "ui/press_latch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// One frame of a button: what it would show now, and what ImGui reported.
struct Frame {
    bool current; // true: Stop
    bool began, held, ended;
};

TEST(PressLatch, APressDoesWhatTheButtonShowedWhenItBegan)
{
    const struct {
        const char* what;
        std::vector<Frame> frames;
        std::optional<bool> act; // after the last frame
        bool last_drawn;        // what the last frame drew
    } cases[] = {
        {"a steady Stop", {{true, false, false, false}, {true, true, true, false}, {true, false, false, true}}, true,
         true},
        // The strategy stopped (by a script) in the frame the press began: the user saw Stop.
        {"flips to Run as the press begins",
         {{true, false, false, false}, {false, true, true, false}, {false, false, false, true}}, true, true},
        {"flips to Run while held", {{true, false, false, false}, {true, true, true, false}, {false, false, true, false},
                                     {false, false, false, true}},
         true, true},
        {"flips to Stop under a Run press",
         {{false, false, false, false}, {false, true, true, false}, {true, false, false, true}}, false, false},
        {"released off the button: nothing, and the face follows again",
         {{true, false, false, false}, {true, true, true, false}, {false, false, false, false},
          {false, false, false, false}},
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        WinUI::PressLatch<bool> latch;
        std::optional<bool> act;
        bool drawn = false;
        for (const Frame& f : c.frames) {
            drawn = latch.face(7, f.current);
            act = latch.update(7, drawn, f.began, f.held, f.ended);
        }
        EXPECT_EQ(act, c.act) << c.what;
        EXPECT_EQ(drawn, c.last_drawn) << c.what;
    }
}

TEST(PressLatch, EachButtonKeepsItsOwnFace)
{
    WinUI::PressLatch<bool> latch;
    latch.update(1, true, false, false, false);
    latch.update(2, false, false, false, false);
    latch.update(2, latch.face(2, true), true, true, false); // button 2 showed Run
    EXPECT_TRUE(latch.face(1, true));
    EXPECT_FALSE(latch.face(2, true));
    EXPECT_EQ(latch.update(2, false, false, false, true), std::optional<bool>(false));
}

} // namespace
