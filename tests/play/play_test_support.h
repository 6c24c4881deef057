// What the play tests share: audio files with samples that say where they came from, the
// program run as a child with a chosen environment, and files read back.
#ifndef CORVANTILE_TESTS_PLAY_PLAY_TEST_SUPPORT_H
#define CORVANTILE_TESTS_PLAY_PLAY_TEST_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvantile::play_test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Interleaved float samples in which every stereo frame is unlike any other for hours (and every
// mono frame for 14400 frames), so that a frame dropped, repeated or moved shows and each frame
// can be traced to its place. Within +-0.45 (inside the frame when drawn), exact in 16-bit PCM.
std::vector<float> TaggedSamples(int64_t frames, int channels);
// Writes samples as a WAV file (format: an SF_FORMAT_* subtype, such as SF_FORMAT_PCM_16), or
// in the format given whole (SF_FORMAT_OGG | SF_FORMAT_OPUS).
void WriteWav(const std::string &path, const std::vector<float> &interleaved, int channels,
              int rate, int subtype);
// The samples libsndfile decodes from a file, interleaved.
std::vector<float> DecodeAudio(const std::string &path, int *channels = nullptr,
                               int *rate = nullptr);
std::string ReadFile(const std::string &path);
std::vector<float> ReadFloats(const std::string &path);

struct Outcome {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct Job {
    std::vector<std::string> args;  // after the program's name
    std::vector<std::string> env;   // NAME=value over the test's own environment ("NAME=" to
                                    // empty one); the first entry of a name wins
    std::string cwd;
};

// corvantile-host started as a child through the testkit's spawner, its output captured.
class Child {
  public:
    explicit Child(const Job &job);
    pid_t pid() const { return pid_; }
    // Waits for the end, killing the child after `seconds`, and collects its output.
    Outcome Wait(int seconds = 60);

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string error_;
};

Outcome RunHost(const Job &job, int seconds = 60);

// The environment of a headless run: SDL's dummy window (its software renderer; the offscreen
// driver's GL stack leaks at exit under LeakSanitizer) and its disk audio driver writing to
// `raw` (reading captures from `raw_in` when given).
std::vector<std::string> HeadlessEnv(const std::string &raw, const std::string &raw_in = "");

}  // namespace corvantile::play_test

#endif  // CORVANTILE_TESTS_PLAY_PLAY_TEST_SUPPORT_H
