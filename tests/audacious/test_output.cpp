// An Audacious output plug-in for the tests: it plays nothing, and says each sample is heard when
// a clock of its own reaches it. The clock runs at real time times CORVANTILE_TEST_OUTPUT_SPEED
// (default 1), waits while Audacious has written nothing more (it never runs ahead of the
// audio), and stops while paused, so playback takes a known time on any machine and needs no
// sound device.
#include <libaudcore/plugin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace corvantile_test {

using Clock = std::chrono::steady_clock;

class TestOutput : public OutputPlugin {
  public:
    static constexpr PluginInfo kInfo = {"Corvantile test output", "corvantile", nullptr, nullptr,
                                         0};
    // Above every output Debian ships, so Audacious chooses it.
    constexpr TestOutput() : OutputPlugin(kInfo, 10) {}

    StereoVolume get_volume() override { return {100, 100}; }
    void set_volume(StereoVolume) override {}

    bool open_audio(int format, int rate, int channels, String &) override {
        std::lock_guard<std::mutex> hold(lock_);
        const char *speed = std::getenv("CORVANTILE_TEST_OUTPUT_SPEED");
        speed_ = speed != nullptr ? std::max(0.1, std::atof(speed)) : 1.0;
        frame_bytes_ = FMT_SIZEOF(format) * channels;
        rate_ = rate;
        written_ = heard_ = 0;
        paused_ = false;
        last_ = Clock::now();
        return true;
    }
    void close_audio() override {}

    void period_wait() override {
        std::unique_lock<std::mutex> hold(lock_);
        while (Room() == 0) {
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            hold.lock();
        }
    }
    int write_audio(const void *, int size) override {
        std::lock_guard<std::mutex> hold(lock_);
        const long frames = std::min<long>(size / frame_bytes_, Room());
        written_ += frames;
        return static_cast<int>(frames * frame_bytes_);
    }
    void drain() override {
        std::unique_lock<std::mutex> hold(lock_);
        while (Advance(), heard_ < written_ && !paused_) {
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            hold.lock();
        }
    }
    int get_delay() override {
        std::lock_guard<std::mutex> hold(lock_);
        Advance();
        return static_cast<int>((written_ - heard_) * 1000.0 / std::max(rate_, 1));
    }
    void pause(bool pause) override {
        std::lock_guard<std::mutex> hold(lock_);
        Advance();
        paused_ = pause;
    }
    void flush() override {
        std::lock_guard<std::mutex> hold(lock_);
        Advance();
        written_ = static_cast<long>(heard_);
        heard_ = static_cast<double>(written_);
    }

  private:
    // Brings the clock up to now: heard_ advances with time, never past what was written.
    void Advance() {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        if (paused_) return;
        heard_ = std::min(static_cast<double>(written_), heard_ + seconds * speed_ * rate_);
    }
    // How many frames may be written now: a tenth of a second ahead of the clock.
    long Room() {
        Advance();
        return std::max(0L, static_cast<long>(heard_) + rate_ / 10 - written_);
    }

    std::mutex lock_;
    double speed_ = 1.0;
    int frame_bytes_ = 4;
    int rate_ = 44100;
    long written_ = 0;
    double heard_ = 0;  // fractions kept, so that frequent calls do not slow the clock
    bool paused_ = false;
    Clock::time_point last_{};
};

}  // namespace corvantile_test

// Named, not anonymous: Audacious finds the plug-in by this exported symbol.
__attribute__((visibility("default"))) corvantile_test::TestOutput aud_plugin_instance;
