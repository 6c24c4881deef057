// A PlayBackend with no window and no sound card: time moves only when the session waits, the
// "device" takes frames from the queue as a mode says, actions arrive on scripted turns, and
// every frame presented and every frame played is kept for the test to look at.
#ifndef CORVANTILE_TESTS_PLAY_FAKE_BACKEND_H
#define CORVANTILE_TESTS_PLAY_FAKE_BACKEND_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/play/heard_clock.h"
#include "host/play/play_backend.h"

namespace corvantile::play_test {

using host::play::PlayAction;

class FakeBackend : public host::play::PlayBackend {
  public:
    enum class Device {
        kNone,  // no sound device (--no-audio)
        // Before the session's turn s the device has taken latency + step_start(s) frames, all
        // at the moment of reading: the heard position of turn s is exactly step_start(s).
        kStepping,
        // A buffer at a time, every buffer's duration, as SDL's audio thread does.
        kRealTime,
    };

    FakeBackend(Device device, int rate, int channels, int64_t buffer, int width, int height)
        : device_(device), rate_(rate), width_(width), height_(height) {
        if (device_ != Device::kNone) {
            queue_.Reset(channels, rate / 2);
            playback_ = {&queue_, rate, channels, buffer};
        }
    }

    // kStepping: the stream frame heard on turn s.
    std::function<int64_t(int64_t)> step_start;
    // Actions handed over on the session's turn (counted by its waits).
    std::map<int64_t, std::vector<PlayAction>> script;

    std::vector<std::vector<uint32_t>> presented;
    std::vector<float> played;     // every frame the device took, silence included
    std::vector<size_t> restarts;  // frames played when the queue was restarted
    std::vector<int64_t> waits;    // how long each wait was asked to last
    int64_t turn() const { return turn_; }

    int64_t NowNs() override { return now_; }
    void WaitUntil(int64_t deadline_ns) override {
        waits.push_back(deadline_ns - now_);
        if (deadline_ns > now_) now_ = deadline_ns;
        ++turn_;
        if (running_) ++steps_;
        Run();
    }
    bool NextAction(PlayAction *action) override {
        auto it = script.find(turn_);
        if (it == script.end() || it->second.empty()) return false;
        *action = it->second.front();
        it->second.erase(it->second.begin());
        return true;
    }
    void Present(const uint32_t *pixels) override {
        presented.emplace_back(pixels, pixels + static_cast<size_t>(width_) * height_);
    }
    void Redraw() override {}
    void SetTitle(const std::string &) override {}
    void ToggleFullscreen() override {}
    host::play::PlaybackDevice playback() override { return playback_; }
    void PausePlayback(bool paused) override {
        running_ = !paused;
        next_take_ = now_;
        Run();
    }
    void WithPlaybackLocked(const std::function<void()> &change) override {
        change();
        restarts.push_back(played.size() / static_cast<size_t>(playback_.channels));
    }
    // What capture() hands over; no ring unless a test sets one.
    host::play::CaptureDevice capture_device;
    host::play::CaptureDevice capture() override { return capture_device; }

  private:
    void Take(int64_t frames, int64_t at) {
        const size_t before = played.size();
        played.resize(before + static_cast<size_t>(frames * playback_.channels));
        queue_.Take(played.data() + before, frames, at);
    }
    void Run() {
        if (!running_ || device_ == Device::kNone) return;
        if (device_ == Device::kStepping) {
            // (No seeks in this mode: a restart would count from 0 again.)
            const int64_t target =
                host::play::LatencyEstimate(playback_.buffer) + step_start(steps_);
            const int64_t taken = queue_.Reading().taken;
            if (target > taken) Take(target - taken, now_);
            return;
        }
        const int64_t period = host::play::FramesToNanoseconds(playback_.buffer, rate_);
        while (next_take_ <= now_) {
            Take(playback_.buffer, next_take_);
            next_take_ += period;
        }
    }

    Device device_;
    int rate_;
    int width_, height_;
    host::play::PlaybackQueue queue_;
    host::play::PlaybackDevice playback_;
    int64_t now_ = 1000000000;
    int64_t turn_ = 0;
    bool running_ = false;
    int64_t steps_ = 0;  // turns the device has run
    int64_t next_take_ = 0;
};

}  // namespace corvantile::play_test

#endif  // CORVANTILE_TESTS_PLAY_FAKE_BACKEND_H
