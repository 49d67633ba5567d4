#pragma once
// Keeps the frame loop at the display's refresh where vertical sync does not.
// The window asks for one swap per refresh, but many displays ignore it (Xvfb, many
// virtual machines and remote desktops): there a loop with nothing to do drew as
// fast as it could, most of a core doing nothing. Whether sync holds is measured,
// not assumed: a frame held by it takes a whole refresh from its start to the end
// of its swap, however little it draws. While the frames take much less, the loop
// waits out the rest of each refresh period; while they take about a refresh or
// longer, nothing waits, so a display that syncs is never slowed down. Every few
// seconds of waiting a few frames run unpaced, to see whether sync holds now.
// Plain logic with the clock passed in; the frame loop sleeps until the time
// frame_ends() returns.
#include <array>
#include <chrono>
#include <cstddef>

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // The refresh the display reports, in Hz; 60 where it reports none that can be used.
    explicit FramePacer(double refresh_hz);

    // When a frame begins (before its events are taken).
    void frame_begins(Clock::time_point now);
    // After its swap: the time the next frame is to begin at, `now` itself when the
    // loop is not to wait.
    Clock::time_point frame_ends(Clock::time_point now);

    bool pacing() const { return pacing_; }
    Clock::duration period() const { return period_; }

    // A frame held by sync takes a whole refresh (or more); one taking less than this
    // share of it was not held. The refresh a display reports is its own (59.94 Hz
    // reports 60), so the share leaves room for that and for timing noise only.
    static constexpr double kHeldShare = 0.9;
    // Frames measured before deciding; frames measured unpaced while pacing, and how often.
    static constexpr std::size_t kWindow = 15;
    static constexpr int kProbeFrames = 6;
    static constexpr std::chrono::seconds kProbeEvery{5};

private:
    // Whether the frames measured (at least one) were held by sync: their median
    // took at least kHeldShare of a refresh.
    bool held() const;
    void measure(Clock::duration frame);
    void forget_measured();
    Clock::time_point end_paced(Clock::time_point now);
    Clock::time_point end_probe(Clock::time_point now, Clock::duration frame);

    Clock::duration period_;
    bool pacing_ = false;
    Clock::time_point begun_{};
    Clock::time_point deadline_{};   // while pacing: when the next frame begins
    Clock::time_point next_probe_{}; // while pacing: when the next unpaced frames run
    int probe_left_ = 0;             // unpaced frames still to run; the first is not measured
    std::array<Clock::duration, kWindow> frames_{}; // the last frames measured, a ring
    std::size_t slot_ = 0;                           // where the next one goes
    std::size_t count_ = 0;                          // how many are held (at most kWindow)
};
