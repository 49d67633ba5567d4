// ctest-libs: app
// The frame loop's pacing, against simulated displays: one whose vertical sync
// holds each swap until the next refresh, and one that ignores it (Xvfb, many
// virtual machines and remote desktops), with frames of a given cost.
#include "app/frame_pacer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = FramePacer::Clock;
using namespace std::chrono_literals;

struct Display {
    bool sync = false;       // swaps wait for the next refresh
    double hz = 60.0;        // its real refresh
};

struct Trial {
    int frames = 0;
    Clock::duration waited{}; // what the pacer made the loop wait, in all
};

Clock::duration refresh_of(double hz)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
}

// The frame loop for `length` of simulated time: each frame costs `work`, then its
// swap, then the loop sleeps until the pacer's time.
Trial run(FramePacer& pacer, Clock::time_point& now, const Display& display, Clock::duration work,
        Clock::duration length)
{
    Trial out;
    const Clock::duration refresh = refresh_of(display.hz);
    const Clock::time_point end = now + length;
    while (now < end) {
        pacer.frame_begins(now);
        now += work;
        if (display.sync) // returns at the next refresh
            now = Clock::time_point((now.time_since_epoch() / refresh + 1) * refresh);
        const Clock::time_point wake = pacer.frame_ends(now);
        EXPECT_GE(wake, now);
        if (wake > now) {
            out.waited += wake - now;
            now = wake;
        }
        ++out.frames;
    }
    return out;
}

// A display whose sync holds the loop is never made to wait, whatever it reports
// and however long the frames take.
TEST(FramePacer, NeverWaitsWhereSyncHoldsTheFrames)
{
    const struct {
        const char* what;
        double reported_hz;
        Display display;
        Clock::duration work;
    } cases[] = {
        {"60 Hz, an idle frame", 60, {true, 60}, 2ms},
        {"a busy frame, most of a refresh", 60, {true, 60}, 14ms},
        {"frames that miss a refresh", 60, {true, 60}, 20ms},
        {"a display a little faster than it reports", 60, {true, 62}, 1ms},
        {"144 Hz", 144, {true, 144}, 1ms},
        {"no rate reported", 0, {true, 60}, 2ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FramePacer pacer(c.reported_hz);
        Clock::time_point now{};
        const Trial r = run(pacer, now, c.display, c.work, 60s);
        EXPECT_EQ(r.waited, Clock::duration::zero());
        EXPECT_FALSE(pacer.pacing());
    }
}

// Where the swap does not wait, frames come no faster than the refresh, and a
// frame that takes longer than a refresh is not made to wait on top.
TEST(FramePacer, DrawsAtTheRefreshWhereSyncDoesNotHold)
{
    const struct {
        Clock::duration work;
        int max_fps, min_fps;
    } cases[] = {
        {100us, 62, 58}, // idle: flat out this was thousands a second
        {3ms, 62, 58},
        {14ms, 62, 58}, // most of a refresh, yet not held by one
        {25ms, 40, 40}, // slower than the refresh: 40 a second, as without the pacer
    };
    for (const auto& c : cases) {
        const double ms = std::chrono::duration<double, std::milli>(c.work).count();
        SCOPED_TRACE(testing::Message() << "frames of " << ms << " ms");
        FramePacer pacer(60);
        Clock::time_point now{};
        run(pacer, now, Display{false, 60}, c.work, 2s); // measured, then paced
        const Trial r = run(pacer, now, Display{false, 60}, c.work, 60s);
        EXPECT_LE(r.frames, c.max_fps * 60);
        EXPECT_GE(r.frames, c.min_fps * 60);
        if (c.work > 20ms) {
            EXPECT_EQ(r.waited, Clock::duration::zero());
        }
    }
}

// Sync can start or stop holding while the program runs (the window moved to
// another display, a remote session attached): the pacer follows within seconds.
TEST(FramePacer, FollowsSyncThatStartsOrStopsHolding)
{
    FramePacer pacer(60);
    Clock::time_point now{};
    const Display synced{true, 60}, unsynced{false, 60};

    run(pacer, now, unsynced, 1ms, 10s);
    EXPECT_TRUE(pacer.pacing());
    // Sync holds now: found at the next unpaced frames, after which nothing waits.
    run(pacer, now, synced, 1ms, FramePacer::kProbeEvery + 1s);
    EXPECT_FALSE(pacer.pacing());
    EXPECT_EQ(run(pacer, now, synced, 1ms, 30s).waited, Clock::duration::zero());

    // It stops holding: paced again within a quarter second, at the refresh.
    run(pacer, now, unsynced, 1ms, 250ms);
    EXPECT_TRUE(pacer.pacing());
    const Trial paced = run(pacer, now, unsynced, 1ms, 10s);
    EXPECT_LE(paced.frames, 620);
}

} // namespace
