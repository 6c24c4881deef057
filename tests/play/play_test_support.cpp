#include "tests/play/play_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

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
    info.format = SF_FORMAT_WAV | subtype;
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
    std::vector<float> s(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, s.data(), info.frames);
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

pid_t Start(const Job &job, const std::string &dir) {
    std::vector<std::string> args = {CORVANTILE_HOST_PATH};
    args.insert(args.end(), job.args.begin(), job.args.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = job.env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &mine : job.env)
            if (mine.substr(0, mine.find('=')) == name) replaced = true;
        for (const std::string &gone : job.unset)
            if (gone == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/.stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/.stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!job.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, job.cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

Outcome Wait(pid_t pid, const std::string &dir, int seconds) {
    Outcome r;
    if (pid < 0) return r;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return r;
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = ReadFile(dir + "/.stdout");
    r.err = ReadFile(dir + "/.stderr");
    return r;
}

Outcome RunHost(const Job &job, const std::string &dir, int seconds) {
    return Wait(Start(job, dir), dir, seconds);
}

std::vector<std::string> HeadlessEnv(const std::string &raw, const std::string &raw_in) {
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                    "SDL_DISKAUDIOFILE=" + raw};
    if (!raw_in.empty()) env.push_back("SDL_DISKAUDIOFILEIN=" + raw_in);
    return env;
}

}  // namespace corvantile::play_test
