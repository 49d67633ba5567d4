#include "app/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDefaultRefreshHz = 60.0;

FramePacer::Clock::duration period_of(double refresh_hz)
{
    // A display that reports no rate (0), or one no display has, is taken as 60 Hz.
    const double hz = std::isfinite(refresh_hz) && refresh_hz >= 20.0 && refresh_hz <= 1000.0 ? refresh_hz
                                                                                              : kDefaultRefreshHz;
    return std::chrono::duration_cast<FramePacer::Clock::duration>(std::chrono::duration<double>(1.0 / hz));
}

} // namespace

FramePacer::FramePacer(double refresh_hz) : period_(period_of(refresh_hz)) {}

void FramePacer::frame_begins(Clock::time_point now)
{
    begun_ = now;
}

FramePacer::Clock::time_point FramePacer::frame_ends(Clock::time_point now)
{
    const Clock::duration frame = now - begun_;
    if (pacing_)
        return probe_left_ > 0 ? end_probe(now, frame) : end_paced(now);
    // Unpaced: each frame begins as the last one's swap returns, so its length is
    // what sync (or the drawing) holds it to.
    measure(frame);
    if (count_ < kWindow || held())
        return now;
    pacing_ = true;
    forget_measured();
    deadline_ = begun_;
    next_probe_ = now + kProbeEvery;
    return end_paced(now);
}

FramePacer::Clock::time_point FramePacer::end_paced(Clock::time_point now)
{
    if (now >= next_probe_) {
        probe_left_ = kProbeFrames; // the next frames run unpaced, from now
        return now;
    }
    // One frame a refresh period after the last one began. A frame that ran long
    // does not wait; one more than a period behind starts the count again from now
    // rather than catching up with a burst of frames.
    deadline_ += period_;
    if (deadline_ < now - period_)
        deadline_ = now;
    return std::max(deadline_, now);
}

FramePacer::Clock::time_point FramePacer::end_probe(Clock::time_point now, Clock::duration frame)
{
    // The first unpaced frame began after a wait, at some moment of the refresh;
    // the others begin as a swap returns, as unpaced frames do.
    if (probe_left_-- < kProbeFrames)
        measure(frame);
    if (probe_left_ > 0)
        return now;
    const bool sync_holds = held();
    forget_measured();
    if (sync_holds) {
        pacing_ = false;
        return now;
    }
    deadline_ = now;
    next_probe_ = now + kProbeEvery;
    return end_paced(now);
}

bool FramePacer::held() const
{
    if (count_ == 0)
        return true;
    std::array<Clock::duration, kWindow> sorted = frames_;
    auto middle = sorted.begin() + count_ / 2;
    std::nth_element(sorted.begin(), middle, sorted.begin() + count_);
    return std::chrono::duration<double>(*middle).count() >=
           kHeldShare * std::chrono::duration<double>(period_).count();
}

void FramePacer::measure(Clock::duration frame)
{
    frames_[slot_] = frame;
    slot_ = (slot_ + 1) % kWindow;
    count_ = std::min(count_ + 1, kWindow);
}

void FramePacer::forget_measured()
{
    slot_ = 0;
    count_ = 0;
}
