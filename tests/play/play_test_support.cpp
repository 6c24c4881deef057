#include "tests/play/play_test_support.h"

#include <signal.h>
#include <sndfile.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/testkit/spawn.h"

namespace corvantile::play_test {

TempDir::TempDir() {
    char name[] = "/tmp/corvantile-play-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<float> TaggedSamples(int64_t frames, int channels) {
    std::vector<float> s(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // Channel c walks 14400 + c distinct 16-bit steps (14400 and the prime 14401), so a
            // channel repeats only after 14400 frames and a stereo frame after 2 x 10^8.
            const int64_t step = i * (7 + 4 * c) % (14400 + c) - 7200;
            s[static_cast<size_t>(i * channels + c)] = static_cast<float>(step * 2) / 32768.0f;
        }
    return s;
}

void WriteWav(const std::string &path, const std::vector<float> &interleaved, int channels,
              int rate, int subtype) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = (subtype & SF_FORMAT_TYPEMASK) != 0 ? subtype : SF_FORMAT_WAV | subtype;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    sf_writef_float(f, interleaved.data(), frames);
    sf_close(f);
}

std::vector<float> DecodeAudio(const std::string &path, int *channels, int *rate) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) throw std::runtime_error("cannot read " + path);
    // Read to the real end: the length libsndfile reports for a file cut short is unknown.
    std::vector<float> s, chunk(static_cast<size_t>(4096 * info.channels));
    for (sf_count_t n; (n = sf_readf_float(f, chunk.data(), 4096)) > 0;)
        s.insert(s.end(), chunk.begin(), chunk.begin() + n * info.channels);
    sf_close(f);
    if (channels != nullptr) *channels = info.channels;
    if (rate != nullptr) *rate = info.samplerate;
    return s;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<float> ReadFloats(const std::string &path) {
    const std::string bytes = ReadFile(path);
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

Child::Child(const Job &job) {
    host::SpawnSpec spec;
    spec.argv = {CORVANTILE_HOST_PATH};
    spec.argv.insert(spec.argv.end(), job.args.begin(), job.args.end());
    // The spawner lets each entry replace the variable of its name; the first of a name wins.
    for (const std::string &e : job.env) {
        bool seen = false;
        for (const std::string &kept : spec.env)
            if (kept.substr(0, kept.find('=')) == e.substr(0, e.find('='))) seen = true;
        if (!seen) spec.env.push_back(e);
    }
    spec.cwd = job.cwd;
    pid_ = host::StartSpawned(spec, &out_fd_, &err_fd_, &error_);
}

Outcome Child::Wait(int seconds) {
    Outcome r;
    if (pid_ <= 0) {
        r.err = error_;
        return r;
    }
    // The spawner reads the output to its end; a child that never ends is killed meanwhile.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    const pid_t pid = pid_;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; }))
            kill(pid, SIGKILL);
    });
    const host::SpawnResult s = host::WaitSpawned(pid_, out_fd_, err_fd_);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    pid_ = -1;
    r.status = s.status;
    r.signal = s.signal;
    r.out = s.out;
    r.err = s.err;
    return r;
}

Outcome RunHost(const Job &job, int seconds) {
    return Child(job).Wait(seconds);
}

std::vector<std::string> HeadlessEnv(const std::string &raw, const std::string &raw_in) {
    // No PipeWire daemon either (play would capture from one that answers): a remote that
    // never exists.
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                    "SDL_DISKAUDIOFILE=" + raw,
                                    "PIPEWIRE_REMOTE=/nonexistent/corvantile-test"};
    if (!raw_in.empty()) env.push_back("SDL_DISKAUDIOFILEIN=" + raw_in);
    return env;
}

}  // namespace corvantile::play_test
