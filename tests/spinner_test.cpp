// ctest-libs: ui
// The waiting spinner: which frame of the strip shows when.
#include "ui/spinner.h"

#include <gtest/gtest.h>

namespace {

using WinUI::spinner_frame;

TEST(WaitingSpinner, FrameFromTheClock)
{
    // A strip of 8 frames (272 px): 0.8 s per turn, 0.1 s per frame.
    EXPECT_EQ(spinner_frame(0.0, 272), 0);
    EXPECT_EQ(spinner_frame(0.05, 272), 0);
    EXPECT_EQ(spinner_frame(0.15, 272), 1);
    EXPECT_EQ(spinner_frame(0.79, 272), 7);
    EXPECT_EQ(spinner_frame(0.85, 272), 0); // next turn
    EXPECT_EQ(spinner_frame(0.5, 34), 0);   // a single frame
    EXPECT_EQ(spinner_frame(0.79, 300), 7); // a partial frame at the end is never shown
    EXPECT_EQ(spinner_frame(0.5, 20), -1);  // no whole frame
}

} // namespace
