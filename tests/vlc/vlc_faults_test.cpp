// VLC playing through the built VLC module, hit mid-run: the process stopped and continued,
// the module setting changed between two opens of the visualization, and the input starved.
// Headless as the other VLC tests (dummy sound, the pictures through the yuv output as RV32), as
// the user nobody when run as root, in a sandbox of its own in /tmp.
//
// Every picture is drawn cleared (--corvantile-clear), so each is the module's picture of one
// block alone, and the test can tell which block from the picture.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/sample_blocks.h"
#include "host/testkit/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr int kFps = 30;
constexpr int kWidth = 96;
constexpr int kHeight = 72;

void SleepMs(int64_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000 * 1000000)};
    while (nanosleep(&t, &t) != 0) {
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// /tmp/corvantile-vlc-faults-XXXXXX, readable by all: plugins/ (the plug-in alone), two copies
// of the module, the inputs; home/ belongs to the user VLC runs as.
struct Sandbox {
    std::string dir, home, plugins, a, b;
    uid_t uid = 0;
    bool Make() {
        char name[] = "/tmp/corvantile-vlc-faults-XXXXXX";
        if (mkdtemp(name) == nullptr) return false;
        dir = name;
        home = dir + "/home";
        plugins = dir + "/plugins";
        a = dir + "/a/Corvantile.so";
        b = dir + "/b/Corvantile.so";
        for (const std::string &d : {plugins, dir + "/a", dir + "/b", home})
            fs::create_directory(d);
        fs::copy_file(CORVANTILE_VLC_PLUGIN, plugins + "/libcorvantile_plugin.so");
        fs::copy_file(CORVANTILE_MODULE_PATH, a);
        fs::copy_file(CORVANTILE_MODULE_PATH, b);
        for (const auto &e : fs::recursive_directory_iterator(dir))
            chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
        chmod(dir.c_str(), 0755);
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (nobody == nullptr || chown(home.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return false;
        }
        chmod(home.c_str(), 0700);
        return true;
    }
    ~Sandbox() {
        if (!dir.empty()) fs::remove_all(dir);
    }
};

void WriteWav(const std::string &path, const std::vector<float> &samples) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / 2;
    ASSERT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
    chmod(path.c_str(), 0644);
}

// Two unlike channels that never repeat within the test's minutes: every block draws its own
// picture. Then two seconds of silence (VLC's dummy output stops about a second early).
std::vector<float> Music(double seconds) {
    std::vector<float> v;
    const int64_t n = static_cast<int64_t>(seconds * kRate);
    for (int64_t i = 0; i < n + 2 * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool on = i < n;
        v.push_back(on ? static_cast<float>(0.6 * std::sin(2 * M_PI * (70 + 40 * t) * t)) : 0.0f);
        v.push_back(on ? static_cast<float>(0.4 * std::sin(2 * M_PI * 190 * t + t * t)) : 0.0f);
    }
    return v;
}

// The audio frame each picture VLC wrote ("RV32 ...\n", then "FRAME\n" and the pixels each)
// starts its block at: -1 for a picture of silence, -2 for one that is no block of the music.
// VLC's visualization starts its grid of pictures again after a gap in the sound (floor(k x rate
// / fps) frames from the block after the gap), so a picture off the grid in use is looked for
// at every frame of the music, and the grid starts there.
std::vector<int64_t> BlockStarts(const std::string &path, const std::vector<float> &music,
                                 double seconds) {
    static corvantile::host::ModuleHandle module;
    std::string error;
    if (!module.is_open() && !module.Open(CORVANTILE_MODULE_PATH, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    const int64_t total = static_cast<int64_t>(music.size()) / 2;
    const int64_t sound = static_cast<int64_t>(seconds * kRate);
    const size_t bytes = size_t{kWidth} * kHeight * 4;
    auto picture = [&](int64_t first) {
        SampleBlock block;
        corvantile::host::BlockFromFloat(music.data(), total, 2, first, &block);
        std::string frame(bytes, '\0');
        module.record()->render(reinterpret_cast<uint32_t *>(frame.data()), kWidth, kHeight, kWidth,
                                &block);
        return frame;
    };
    const std::string silence = picture(total);
    std::map<std::string, int64_t> grid;
    auto grid_from = [&](int64_t origin) {
        grid.clear();
        for (int64_t k = 0; origin + k * kRate / kFps < sound; ++k)
            grid.emplace(picture(origin + k * kRate / kFps), origin + k * kRate / kFps);
    };
    grid_from(0);
    const std::string data = ReadFile(path);
    std::vector<int64_t> out;
    size_t at = data.find('\n');
    if (at == std::string::npos) return out;
    for (++at; at + 6 + bytes <= data.size(); at += 6 + bytes) {
        const std::string pixels = data.substr(at + 6, bytes);
        if (pixels == silence) {
            out.push_back(-1);
            continue;
        }
        auto it = grid.find(pixels);
        if (it == grid.end()) {
            for (int64_t s = 0; s < sound; ++s)
                if (picture(s) == pixels) {
                    grid_from(s);
                    break;
                }
            it = grid.find(pixels);
        }
        out.push_back(it != grid.end() ? it->second : -2);
    }
    return out;
}

// Pictures of the music among `starts` (several inputs of it, each going forward).
size_t OfTheMusicOfEachInput(const std::vector<int64_t> &starts) {
    size_t n = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_NE(starts[i], -2) << "picture " << i << " is no block of the music";
        n += starts[i] >= 0 ? 1 : 0;
    }
    return n;
}

// The pictures of the music among `starts`, after checking each is a block of it (or silence)
// and that they go forward, none repeated.
std::vector<int64_t> OfTheMusic(const std::vector<int64_t> &starts) {
    std::vector<int64_t> drawn;
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_NE(starts[i], -2) << "picture " << i << " is no block of the music";
        if (starts[i] < 0) continue;
        if (!drawn.empty()) {
            EXPECT_GT(starts[i], drawn.back()) << "picture " << i << " repeats or goes back";
        }
        drawn.push_back(starts[i]);
    }
    return drawn;
}

struct Running {
    int pid = -1, out_fd = -1, err_fd = -1;
    corvantile::host::SpawnResult Wait() {
        return corvantile::host::WaitSpawned(pid, out_fd, err_fd);
    }
};

Running StartVlc(const Sandbox &box, const std::vector<std::string> &args, int stdin_fd = -1) {
    corvantile::host::SpawnSpec job;
    job.stdin_fd = stdin_fd;
    if (geteuid() == 0) job.argv = {RUNUSER_PROGRAM, "-u", "nobody", "--"};
    job.argv.insert(job.argv.end(), {TIMEOUT_PROGRAM,
                                     "-k",
                                     "5",
                                     "120",
                                     "/usr/bin/env",
                                     "-i",
                                     "HOME=" + box.home,
                                     "PATH=/usr/bin:/bin",
                                     "VLC_PLUGIN_PATH=" + box.plugins,
                                     VLC_PROGRAM,
                                     "-I",
                                     "dummy",
                                     "--aout=dummy",
                                     "--vout=yuv",
                                     "--yuv-chroma=RV32",
                                     "--no-video-title-show",
                                     "--no-osd",
                                     "--no-spu",
                                     "--play-and-exit",
                                     "--audio-visual=corvantile",
                                     "--corvantile-clear",
                                     "--corvantile-width=" + std::to_string(kWidth),
                                     "--corvantile-height=" + std::to_string(kHeight)});
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    Running r;
    std::string error;
    r.pid = corvantile::host::StartSpawned(job, &r.out_fd, &r.err_fd, &error);
    if (r.pid < 0) ADD_FAILURE() << "starting VLC: " << error;
    return r;
}

// The process named vlc below `root` (runuser, timeout and env stand between), or -1.
pid_t FindVlc(pid_t root) {
    for (int tries = 0; tries < 100; ++tries) {
        std::map<pid_t, pid_t> parent;
        std::map<pid_t, std::string> name;
        if (DIR *d = opendir("/proc")) {
            while (dirent *e = readdir(d)) {
                const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
                if (p <= 0) continue;
                const std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
                const size_t open = stat.find('('), close = stat.rfind(')');
                if (open == std::string::npos || close == std::string::npos) continue;
                name[p] = stat.substr(open + 1, close - open - 1);
                parent[p] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
            }
            closedir(d);
        }
        for (const auto &[p, n] : name) {
            if (n != "vlc") continue;
            for (pid_t up = p; up > 1; up = parent.count(up) ? parent[up] : 0)
                if (up == root) return p;
        }
        SleepMs(20);
    }
    return -1;
}

size_t FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Writes `size` bytes into the non-blocking pipe `fd`; false once the reader is gone or has taken
// nothing for 10 s, so that a VLC that stops reading cannot hold the test.
bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 10000) != 1 || (ready.revents & POLLOUT) == 0) return false;
        const ssize_t n = write(fd, data, size);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

class VlcFaults : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(box_.Make()); }
    Sandbox box_;
};

// Stopped for 2 s and continued: VLC's clock runs on through the stop, so on waking its sound
// and its pictures are late together. The pictures written after the stop go on in order (each
// the picture of one block of the music, none repeated, none from before the last one), and no
// more than a few frames of the stopped stretch come out in a burst: between the last picture
// before the stop and the first after it, the pictures skipped cover about the stop, and the rest
// of the music is drawn.
TEST_F(VlcFaults, StoppedAndContinuedThePicturesGoOnInOrderWithoutABurst) {
    const double seconds = 5.0;
    const std::vector<float> music = Music(seconds);
    WriteWav(box_.dir + "/music.wav", music);
    const std::string out = box_.home + "/stopped.rv32";
    // The sandbox's copy of the module: the one built may lie where VLC's user cannot read it.
    Running vlc = StartVlc(
        box_, {"--corvantile-module=" + box_.a, "--yuv-file=" + out, box_.dir + "/music.wav"});
    ASSERT_GT(vlc.pid, 0);
    const pid_t player = FindVlc(vlc.pid);
    ASSERT_GT(player, 0) << "no vlc process";
    // Stopped once about a second of pictures is out.
    const size_t frame_bytes = 6 + size_t{kWidth} * kHeight * 4;
    for (int i = 0; i < 500 && FileSize(out) < 30 * frame_bytes; ++i) SleepMs(10);
    const size_t before_stop = FileSize(out) / frame_bytes;
    kill(player, SIGSTOP);
    SleepMs(2000);
    kill(player, SIGCONT);
    // A burst would come out at once: what is written in the first 150 ms after waking.
    SleepMs(150);
    const size_t just_after = FileSize(out) / frame_bytes;
    const corvantile::host::SpawnResult r = vlc.Wait();
    EXPECT_EQ(r.status, 0) << r.err;

    const std::vector<int64_t> drawn = OfTheMusic(BlockStarts(out, music, seconds));
    ASSERT_GT(drawn.size(), before_stop) << r.err;
    EXPECT_LE(just_after - before_stop, 150 / (1000 / kFps) + 3)
        << "pictures written in a burst on waking";
    // The music after the stop is drawn on to its end.
    EXPECT_GE(drawn.back() + 2 * kRate / kFps, static_cast<int64_t>(seconds * kRate));
}

// VLC reads the module setting when the visualization opens, that is for each input. A small
// interface script of VLC's own changes the setting while each input plays, so that the next
// one opens with another module, then a bad one, then the first again. Each open takes the
// setting it finds: the other module is the one mapped while the second input plays, the bad
// one is an error line and no pictures, and the first draws again; VLC ends cleanly.
TEST_F(VlcFaults, EachOpenTakesTheModuleSetThen) {
    const std::vector<float> music = Music(1.5);
    for (const char *name : {"1.wav", "2.wav", "3.wav", "4.wav"})
        WriteWav(box_.dir + "/" + name, music);
    const std::string bad = box_.dir + "/missing/Corvantile.so";
    const std::string lua_dir = box_.home + "/.local/share/vlc/lua/intf";
    fs::create_directories(lua_dir);
    // After each input has played for 0.5 s, the setting for the next.
    std::ofstream(lua_dir + "/swap.lua")
        << "local next = {'" << box_.b << "', '" << bad << "', '" << box_.a << "'}\n"
        << "local seen, n = nil, 0\n"
        << "vlc.var.create(vlc.object.libvlc(), 'corvantile-module', '" << box_.a << "')\n"
        << "while true do  -- ended by VLC at exit, in mwait\n"
        << "  local input = vlc.object.input()\n"
        << "  local item = input and vlc.input.item()\n"
        << "  local uri = item and item:uri() or nil\n"
        << "  if uri and uri ~= seen then\n"
        << "    seen = uri\n"
        << "    n = n + 1\n"
        << "    vlc.misc.mwait(vlc.misc.mdate() + 500000)\n"
        << "    if next[n] then vlc.var.set(vlc.object.libvlc(), 'corvantile-module', next[n]) "
           "end\n"
        << "  end\n"
        << "  vlc.misc.mwait(vlc.misc.mdate() + 20000)\n"
        << "end\n";
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        for (const auto &e : fs::recursive_directory_iterator(box_.home))
            ASSERT_EQ(chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const std::string out = box_.home + "/swapped.rv32";
    Running vlc = StartVlc(
        box_, {"--yuv-file=" + out, "--extraintf=luaintf", "--lua-intf=swap", box_.dir + "/1.wav",
               box_.dir + "/2.wav", box_.dir + "/3.wav", box_.dir + "/4.wav"});
    ASSERT_GT(vlc.pid, 0);
    const pid_t player = FindVlc(vlc.pid);
    ASSERT_GT(player, 0);
    // Which copy is mapped, as the inputs play.
    std::vector<std::string> mapped;
    std::thread watch([&] {
        for (;;) {
            const std::string maps = ReadFile("/proc/" + std::to_string(player) + "/maps");
            if (maps.empty()) return;
            const std::string now = maps.find(box_.a) != std::string::npos   ? "a"
                                    : maps.find(box_.b) != std::string::npos ? "b"
                                                                             : "-";
            if (mapped.empty() || mapped.back() != now) mapped.push_back(now);
            SleepMs(20);
        }
    });
    const corvantile::host::SpawnResult r = vlc.Wait();
    watch.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    std::string order;  // the modules mapped, one after another
    for (const std::string &m : mapped)
        if (m != "-" && (order.empty() || order.back() != m[0])) order += m;
    // a for the first input, b for the second, nothing for the bad one, a again.
    EXPECT_EQ(order, "aba");
    EXPECT_NE(r.err.find("cannot load " + bad), std::string::npos) << r.err;
    const size_t of_music = OfTheMusicOfEachInput(BlockStarts(out, music, 1.5));
    // The yuv output starts its file again for each input: what is left is the last one's,
    // drawn by the first module again.
    EXPECT_GE(of_music, static_cast<size_t>(1.5 * kFps * 0.8));
    EXPECT_LE(of_music, static_cast<size_t>(1.5 * kFps) + 3);
}

// The input starves: VLC reads the music from a pipe (its standard input) that hands over 3 s,
// stops for 3 s, then goes on, each stretch as a live source sends it: a little ahead, then at
// the pace it plays. VLC draws from the sound it is handed, so once what it holds has played it
// writes no picture until sound comes again, and draws nothing of its own for the stall (no
// picture of silence); then it goes on, every picture the module's picture of one block of the
// music, in order, none repeated, to the end of the music, and VLC ends cleanly.
TEST_F(VlcFaults, StarvedInputDrawsNothingUntilSoundComesAgainThenGoesOn) {
    using Clock = std::chrono::steady_clock;
    const double seconds = 6.0, stall_at = 3.0;
    const int stall_ms = 3000;
    const std::vector<float> music = Music(seconds);
    WriteWav(box_.dir + "/music.wav", music);
    const std::string wav = ReadFile(box_.dir + "/music.wav");
    ASSERT_GT(wav.size(), music.size() * sizeof(float));
    const size_t header = wav.size() - music.size() * sizeof(float);  // the data chunk is last
    const auto byte_of = [&](double at) {
        return header + static_cast<size_t>(std::llround(at * kRate)) * 2 * sizeof(float);
    };
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const std::string out = box_.home + "/starved.rv32";
    Running vlc =
        StartVlc(box_, {"--corvantile-module=" + box_.a, "--yuv-file=" + out, "-"}, pipe_fds[0]);
    close(pipe_fds[0]);
    const int feed_fd = pipe_fds[1];
    if (vlc.pid <= 0) close(feed_fd);
    ASSERT_GT(vlc.pid, 0);
    signal(SIGPIPE, SIG_IGN);  // a VLC gone ends the feed with EPIPE, not this process
    fcntl(feed_fd, F_SETFL, O_NONBLOCK);
    const Clock::time_point start = Clock::now();
    const auto ms_since_start = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    int64_t stalled_ms = -1, resumed_ms = -1;
    bool fed = true;
    std::thread feed([&] {
        // From `from` to `to` seconds of the sound: 1.2 s at once, the rest as it plays.
        const auto stretch = [&](double from, double to) {
            const double ahead = std::min(to, from + 1.2);
            fed = fed &&
                  WriteAll(feed_fd, wav.data() + byte_of(from), byte_of(ahead) - byte_of(from));
            const Clock::time_point paced = Clock::now();
            for (double at = ahead; fed && at < to; at += 0.05) {
                std::this_thread::sleep_until(
                    paced + std::chrono::microseconds(std::llround((at - ahead) * 1e6)));
                fed = WriteAll(feed_fd, wav.data() + byte_of(at),
                               byte_of(std::min(to, at + 0.05)) - byte_of(at));
            }
        };
        fed = WriteAll(feed_fd, wav.data(), header);
        stretch(0, stall_at);
        stalled_ms = ms_since_start();
        SleepMs(stall_ms);
        resumed_ms = ms_since_start();
        stretch(stall_at, static_cast<double>(music.size()) / 2 / kRate);
        close(feed_fd);
    });
    // The pictures written, against the time.
    const size_t frame_bytes = 6 + size_t{kWidth} * kHeight * 4;
    std::vector<std::pair<int64_t, size_t>> written;
    std::atomic<bool> ended{false};
    std::thread watch([&] {
        while (!ended) {
            const size_t n = FileSize(out) / frame_bytes;
            if (written.empty() || written.back().second != n)
                written.emplace_back(ms_since_start(), n);
            SleepMs(10);
        }
    });
    feed.join();
    const corvantile::host::SpawnResult r = vlc.Wait();
    ended = true;
    watch.join();
    EXPECT_TRUE(fed) << "VLC stopped reading its input";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;

    // Each picture's block, and when it was written (to the watch's 10 ms). VLC's video output
    // shows the last picture again every 80 ms while no new one comes, and the yuv output writes
    // each showing: a picture the same as the one before is that, not one drawn.
    const std::vector<int64_t> starts = BlockStarts(out, music, seconds);
    std::vector<int64_t> drawn_starts, drawn_at;
    for (size_t i = 0, w = 0; i < starts.size(); ++i) {
        while (w < written.size() && written[w].second <= i) ++w;
        if (i > 0 && starts[i] == starts[i - 1]) continue;
        drawn_starts.push_back(starts[i]);
        drawn_at.push_back(w < written.size() ? written[w].first : ms_since_start());
    }
    const std::vector<int64_t> drawn = OfTheMusic(drawn_starts);
    ASSERT_GE(drawn.size(), 2u);
    const auto last = std::find(drawn_starts.begin(), drawn_starts.end(), drawn.back());
    EXPECT_EQ(std::count(drawn_starts.begin(), last, -1), 0)
        << "pictures of silence among the music's";
    // The longest stretch with no new picture: from after the input stopped (VLC first plays
    // what it holds) to after it went on.
    size_t gap = 1;
    for (size_t i = 1; drawn_starts[i - 1] != drawn.back(); ++i)
        if (drawn_at[i] - drawn_at[i - 1] > drawn_at[gap] - drawn_at[gap - 1]) gap = i;
    std::printf("input stalled %lld..%lld ms; no new picture %lld..%lld ms, blocks %lld to %lld\n",
                static_cast<long long>(stalled_ms), static_cast<long long>(resumed_ms),
                static_cast<long long>(drawn_at[gap - 1]), static_cast<long long>(drawn_at[gap]),
                static_cast<long long>(drawn_starts[gap - 1]),
                static_cast<long long>(drawn_starts[gap]));
    EXPECT_GE(drawn_at[gap - 1], stalled_ms) << "VLC stopped drawing before its input stopped";
    EXPECT_GE(drawn_at[gap], resumed_ms) << "VLC drew in the stall";
    EXPECT_GE(drawn_at[gap] - drawn_at[gap - 1], stall_ms / 3)
        << "the stall never reached VLC's pictures";
    // The pictures go on from where the sound stopped.
    const int64_t stopped = static_cast<int64_t>(stall_at * kRate);
    EXPECT_LE(drawn_starts[gap - 1] + corvantile::host::kBlockFrames, stopped);
    EXPECT_GE(drawn_starts[gap - 1], stopped - 3 * kRate / kFps);
    EXPECT_LE(drawn_starts[gap], stopped + 3 * kRate / kFps);
    // Drawn on after the stall, to the end of the music.
    EXPECT_GE(drawn.back() + 2 * kRate / kFps, static_cast<int64_t>(seconds * kRate));
}

}  // namespace
