/*
 * Puts finished frames where the user asked: a PNG, a folder of PNGs, a video through ffmpeg, or
 * raw words on standard output. MakeFrameSink picks the sink; the caller then runs Open, Write for
 * each frame in order, and Finish, or Abort after a failure. The sinks that make files work under
 * a temporary name beside the target, and Publish renames it near the end of Finish, so a render
 * that fails earlier leaves the target name alone. An empty temp_ means nothing is left to remove,
 * which lets their destructors call Abort even after success.
 */
#include "host/render/render_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/guard/module_guard.h"
#include "host/media/png_writer.h"
#include "host/render/frame_pool.h"
#include "host/render/video_pipe.h"

namespace corvantile::host {
namespace {

// Reads errno, so it has to run before another call can change it.
std::string Why() { return std::strerror(errno); }

// A bare name gets "." and a name in the root gets "/", so dir is never empty: a.png gives "." and
// a.png, /a.png gives "/" and a.png.
void SplitPath(const std::string &path, std::string *dir, std::string *base) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *base = path.substr(slash + 1);
    }
}

// A final file name must not be a folder (rename would fail only after the whole render).
bool CheckFileTarget(const std::string &path, std::string *error) {
    struct stat st;
    // A path that does not exist or names an ordinary file passes; the rename in Publish replaces
    // such a file.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "cannot write " + path + ": it is a folder";
        return false;
    }
    return true;
}

bool Publish(const std::string &temp, const std::string &final_path, bool folder,
             std::string *error) {
    // mkostemp and mkdtemp create private entries (0600 and 0700), so the mode is widened first
    // and the result appears under its final name with its usual permissions.
    if (chmod(temp.c_str(), PublicMode(folder)) != 0 || rename(temp.c_str(), final_path.c_str()) != 0) {
        *error = "cannot write " + final_path + ": " + Why();
        return false;
    }
    return true;
}

// Takes over fd and closes it on every path, so the caller must not close it again. The caller
// sets errno to 0 beforehand, so that an old value is not reported as the cause. path is used for
// messages only.
bool WritePngFile(const std::string &path, int fd, const uint32_t *pixels, int width, int height,
                  std::string *error) {
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + Why();
        // Closed after the message is built, since close may change errno.
        close(fd);
        return false;
    }
    std::string why;
    bool ok = WritePng(file, pixels, width, height, &why);
    if (!ok) why += errno != 0 ? std::string(" (") + Why() + ")" : "";
    // fclose writes out what is still buffered, so a full disk may show only here. An earlier
    // failure keeps its own reason.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = Why();
    }
    if (!ok) *error = "cannot write " + path + ": " + why;
    return ok;
}

class StillSink : public FrameSink {
  public:
    explicit StillSink(const SinkConfig &c) : c_(c) {}
    ~StillSink() override { Abort(); }
    bool Open(std::string *error) override {
        if (!CheckFileTarget(c_.path, error)) return false;
        fd_ = CreateTempBeside(c_.path, &temp_, error);
        return fd_ >= 0 && leftover_.Hold(temp_, Leftover::Kind::kFile, error);
    }
    bool Write(const uint32_t *pixels, int64_t, std::string *error) override {
        errno = 0;
        const int fd = fd_;
        // Given up before the call, because WritePngFile closes the descriptor and Abort would
        // otherwise close it a second time.
        fd_ = -1;
        if (!WritePngFile(c_.path, fd, pixels, c_.width, c_.height, error)) return false;
        written_ = true;
        return true;
    }
    bool Finish(std::string *error) override {
        if (!written_) {
            *error = "internal error: no frame for " + c_.path;
            return false;
        }
        if (!Publish(temp_, c_.path, false, error)) return false;
        // From here the file is the user's: with temp_ cleared, the destructor's Abort has nothing
        // to unlink.
        leftover_.Release();
        temp_.clear();
        return true;
    }
    void Abort() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!temp_.empty()) unlink(temp_.c_str());
        leftover_.Release();
        temp_.clear();
    }

  private:
    SinkConfig c_;
    std::string temp_;
    Leftover leftover_;
    int fd_ = -1;
    bool written_ = false;
};

class SequenceSink : public FrameSink {
  public:
    explicit SequenceSink(const SinkConfig &c) : c_(c) {
        // out// becomes out, so that SplitPath finds a base name. A lone "/" is kept, as an empty
        // path would mean something else.
        final_ = c.path;
        while (final_.size() > 1 && final_.back() == '/') final_.pop_back();
    }
    ~SequenceSink() override { Abort(); }
    bool Open(std::string *error) override {
        struct stat st;
        if (stat(final_.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *error = "cannot write " + c_.path + ": a file of that name exists";
                return false;
            }
            // An empty folder is accepted because rename can put one directory in the place of
            // another that is empty.
            if (!IsEmptyFolder(final_)) {
                *error = "cannot write " + c_.path + ": the folder exists and is not empty";
                return false;
            }
        }
        std::string dir, base;
        SplitPath(final_, &dir, &base);
        if (base.empty() || base == "." || base == "..") {
            *error = "cannot write " + c_.path + ": name a new folder for the frames";
            return false;
        }
        std::string pattern = dir + "/." + base + ".partial-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = "cannot write " + c_.path + ": " + Why();
            return false;
        }
        temp_ = pattern;
        if (leftover_.Hold(temp_, Leftover::Kind::kFrameFolder, error)) return true;
        // The folder is still empty here, so rmdir is enough to undo mkdtemp.
        rmdir(temp_.c_str());
        temp_.clear();
        return false;
    }
    bool Write(const uint32_t *pixels, int64_t index, std::string *error) override {
        // Raised before the file is created, so that Abort also removes a frame that was cut
        // short. This relies on frames coming in rising order from 0.
        written_ = index + 1;
        leftover_.SetFrames(written_);
        if (c_.jobs <= 1) return WriteFrame(pixels, index, error);
        // Drawing stays on this thread, in order; the encoding goes to the pool.
        if (!pool_)
            pool_ = std::make_unique<FramePool>(
                static_cast<size_t>(c_.width) * static_cast<size_t>(c_.height), c_.jobs,
                2 * c_.jobs, [this](const uint32_t *p, int64_t i, std::string *e) {
                    return WriteFrame(p, i, e);
                });
        // Submit copies the pixels, so the caller may draw over its buffer at once. With 4 jobs
        // there are 4 threads and 8 slots. A failure reported here may belong to an earlier frame.
        return pool_->Submit(pixels, index, error);
    }
    bool Finish(std::string *error) override {
        // Waits for the queued frames; renaming the folder earlier would break the temporary paths
        // that the workers still open.
        if (pool_ && !pool_->Finish(error)) return false;
        if (!Publish(temp_, final_, true, error)) return false;
        leftover_.Release();
        temp_.clear();
        return true;
    }
    void Abort() override {
        // The workers must have stopped first, or one could create a file after the loop below and
        // make rmdir fail.
        if (pool_) pool_->Abort();
        if (temp_.empty()) return;
        // Frames that were dropped from the queue have no file; unlink then fails and the result
        // is ignored.
        for (int64_t i = 0; i < written_; ++i) unlink((temp_ + "/" + FrameName(i)).c_str());
        rmdir(temp_.c_str());
        leftover_.Release();
        temp_.clear();
    }
    static std::string FrameName(int64_t index) {
        char name[32];
        FrameFileName(index, name);
        return name;
    }

  private:
    // One frame's file in the temporary folder; runs on pool threads, touching only its own.
    bool WriteFrame(const uint32_t *pixels, int64_t index, std::string *error) const {
        const std::string path = temp_ + "/" + FrameName(index);
        // The files get their normal permissions here through 0666 and the umask, so only the
        // folder needs a chmod in Publish. O_EXCL refuses to write over an existing file.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = "cannot write " + c_.path + ": " + Why();
            return false;
        }
        errno = 0;
        // Errors name the file under the requested folder, not the temporary one; c_.path still
        // ends in its slash.
        return WritePngFile(c_.path + FrameName(index), fd, pixels, c_.width, c_.height, error);
    }
    static bool IsEmptyFolder(const std::string &path) {
        DIR *d = opendir(path.c_str());
        // A folder that cannot be read counts as not empty, so Open refuses it.
        if (d == nullptr) return false;
        bool empty = true;
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
        closedir(d);
        return empty;
    }
    SinkConfig c_;
    std::string final_;
    std::string temp_;
    Leftover leftover_;
    int64_t written_ = 0;
    std::unique_ptr<FramePool> pool_;  // --jobs 2 and more
};

class VideoSink : public FrameSink {
  public:
    explicit VideoSink(const SinkConfig &c) : c_(c), bytes_(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4) {}
    ~VideoSink() override { Abort(); }
    bool Open(std::string *error) override {
        if (!CheckFileTarget(c_.path, error)) return false;
        const int fd = CreateTempBeside(c_.path, &temp_, error);
        if (fd < 0) return false;
        // Only the name is needed: ffmpeg is given it as output_path, and the empty file keeps it
        // reserved.
        close(fd);
        if (!leftover_.Hold(temp_, Leftover::Kind::kFile, error)) return false;
        VideoJob job;
        job.format = c_.format;
        job.width = c_.width;
        job.height = c_.height;
        job.fps = c_.fps;
        if (c_.audio_fd >= 0) job.audio_path = kInheritedAudioPath;
        job.output_path = temp_;
        job.tuning = c_.tuning;
        return ffmpeg_.Start(FfmpegArguments(job), error, c_.audio_fd);
    }
    bool Write(const uint32_t *pixels, int64_t, std::string *error) override {
        return ffmpeg_.Write(pixels, bytes_, error);
    }
    bool Finish(std::string *error) override {
        // ffmpeg has to end successfully before the rename, or an incomplete video could replace
        // an existing file.
        if (!ffmpeg_.Finish(error)) return false;
        if (!Publish(temp_, c_.path, false, error)) return false;
        leftover_.Release();
        temp_.clear();
        return true;
    }
    void Abort() override {
        ffmpeg_.Abort();
        if (!temp_.empty()) unlink(temp_.c_str());
        leftover_.Release();
        temp_.clear();
    }

  private:
    SinkConfig c_;
    size_t bytes_;
    std::string temp_;
    Leftover leftover_;
    FfmpegPipe ffmpeg_;
};

class RawSink : public FrameSink {
  public:
    // Four bytes for each pixel: a 640x480 frame is 1228800 bytes.
    explicit RawSink(const SinkConfig &c) : bytes_(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4) {}
    bool Open(std::string *error) override {
        if (isatty(STDOUT_FILENO)) {
            *error = "raw frames are not for a terminal: redirect or pipe standard output";
            return false;
        }
        return true;
    }
    bool Write(const uint32_t *pixels, int64_t, std::string *error) override {
        const char *p = reinterpret_cast<const char *>(pixels);
        size_t left = bytes_;
        while (left > 0) {
            // write may take only part of a frame, as a pipe often does, so the loop goes on from
            // where it stopped.
            const ssize_t n = write(STDOUT_FILENO, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The render command ignores SIGPIPE, so a reader that left shows up as EPIPE. The
                // empty error and gone_ let the command end quietly instead of printing a message.
                if (errno == EPIPE) {
                    gone_ = true;
                    error->clear();
                } else {
                    *error = "cannot write to standard output: " + Why();
                }
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Finish(std::string *) override { return true; }
    void Abort() override {}
    bool ReaderGone() const override { return gone_; }

  private:
    size_t bytes_;
    bool gone_ = false;
};

}  // namespace

unsigned PublicMode(bool folder) {
    // The umask can be read only by setting it, so it is put back at once. With a umask of 022 a
    // file gets 0644 and a folder 0755.
    const mode_t mask = umask(0);
    umask(mask);
    return (folder ? 0777u : 0666u) & ~static_cast<unsigned>(mask);
}

// The temporary file shares the target's folder, so the later rename stays on one file system.
// out/a.png gives out/.a.png. plus six characters chosen by mkostemp. The caller owns the
// descriptor and the name.
int CreateTempBeside(const std::string &final_path, std::string *temp_path, std::string *error) {
    std::string dir, base;
    SplitPath(final_path, &dir, &base);
    std::string pattern = dir + "/." + base + ".XXXXXX";
    // O_CLOEXEC keeps the descriptor from being passed on by accident to a program started later,
    // such as ffmpeg.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + final_path + ": " + Why();
        return -1;
    }
    *temp_path = pattern;
    return fd;
}

std::unique_ptr<FrameSink> MakeFrameSink(const SinkConfig &config) {
    switch (config.kind) {
        case OutputKind::kStill: return std::make_unique<StillSink>(config);
        case OutputKind::kSequence: return std::make_unique<SequenceSink>(config);
        case OutputKind::kVideo: return std::make_unique<VideoSink>(config);
        case OutputKind::kRaw: return std::make_unique<RawSink>(config);
    }
    return nullptr;
}

}  // namespace corvantile::host
