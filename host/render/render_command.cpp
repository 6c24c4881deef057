// corvantile-host render: a module run over a piece of audio, as a player runs it, into
// pictures, video or raw frames.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/guard/module_guard.h"
#include "host/loader/module_handle.h"
#include "host/media/audio_source.h"
#include "host/media/demo_signal.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"
#include "host/render/frame_pool.h"
#include "host/render/progress.h"
#include "host/render/render_options.h"
#include "host/render/render_output.h"
#include "host/render/render_plan.h"
#include "host/render/still_frame.h"

namespace corvantile::host {
namespace {

constexpr char kProgram[] = "corvantile-host render";

// Ctrl-C and friends end the render cleanly, removing its temporary files, and the process
// then ends by the same signal; a module that crashes or does not return leaves nothing either
// (module_guard.h). SIGPIPE is ignored: a closed pipe shows as a write error.
void InstallSignalHandlers() {
    InstallModuleGuard(kProgram);
    signal(SIGPIPE, SIG_IGN);
}

int Fail(const std::string &message) {
    return FailCommand(kProgram, message);
}

std::string DefaultOutput(const std::string &input) {
    if (input.empty()) return "corvantile-demo.png";
    const size_t slash = input.find_last_of('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + ".png";
}

// The rendered stretch of the audio as a 16-bit WAV for ffmpeg to mux in: exactly the samples
// the frames were drawn from. At most two channels, like the sample blocks. Made beside the
// output and unlinked at once, so that no name is left to remove whatever ends the render;
// ffmpeg reads it through the descriptor it inherits.
class AudioExcerpt {
  public:
    AudioExcerpt() = default;
    AudioExcerpt(const AudioExcerpt &) = delete;
    AudioExcerpt &operator=(const AudioExcerpt &) = delete;
    ~AudioExcerpt() { Remove(); }
    void Remove() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool Write(AudioSource *source, const RenderPlan &plan, const std::string &beside,
               std::string *error) {
        std::string path;
        fd_ = CreateTempBeside(beside, &path, error);
        if (fd_ < 0) return false;
        unlink(path.c_str());
        const int in_channels = source->info().channels;
        SF_INFO info{};
        info.samplerate = plan.rate;
        info.channels = in_channels >= 2 ? 2 : 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *out = sf_open_fd(fd_, SFM_WRITE, &info, 0);
        if (out == nullptr) {
            *error = std::string("cannot write the temporary audio file: ") + sf_strerror(nullptr);
            return false;
        }
        sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        const int64_t chunk = 8192;
        std::vector<float> in(static_cast<size_t>(chunk * in_channels));
        std::vector<float> two(static_cast<size_t>(chunk * info.channels));
        bool ok = source->Seek(plan.first, error);
        for (int64_t left = plan.end - plan.first; ok && left > 0;) {
            const int64_t n = source->Read(in.data(), left < chunk ? left : chunk, error);
            if (n < 0) ok = false;
            if (n <= 0) break;
            for (int64_t k = 0; k < n; ++k)
                for (int c = 0; c < info.channels; ++c)
                    two[static_cast<size_t>(k * info.channels + c)] =
                        in[static_cast<size_t>(k * in_channels + c)];
            if (sf_writef_float(out, two.data(), n) != n) {
                *error = std::string("cannot write the temporary audio file: ") + sf_strerror(out);
                ok = false;
            }
            left -= n;
        }
        if (sf_close(out) != 0 && ok) {
            *error = "cannot write the temporary audio file";
            ok = false;
        }
        return ok;
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// `known`: the info of the first open, so that opening again neither counts nor probes anew.
bool OpenAudio(const RenderOptions &o, AudioSource *source, std::string *error,
               const AudioInfo *known = nullptr) {
    if (o.input.empty()) {
        source->OpenMemory(SynthesizeDemo(), kDemoChannels, kDemoRate);
        return true;
    }
    return source->OpenFile(o.input, error, known);
}

struct RenderResult {
    bool ok = true;
    bool reader_gone = false;
    int stop_signal = 0;
    int64_t frames_written = 0;
    std::string error;
};

// The blocks of the render's frames for the still: a pass that goes back to an earlier frame
// reads the audio again from a fresh source.
class PlanFeed : public BlockFeed {
  public:
    PlanFeed(const RenderOptions &o, const RenderPlan &plan, AudioSource *first)
        : o_(o), plan_(plan), audio_(first) {}
    bool Block(int64_t k, SampleBlock *block, std::string *error) override {
        if (StopSignal() != 0) {
            error->clear();
            return false;
        }
        if (k < last_) {
            again_ = std::make_unique<AudioSource>();
            const AudioInfo known = audio_->info();
            if (!OpenAudio(o_, again_.get(), error, &known)) return false;
            audio_ = again_.get();
        }
        last_ = k;
        return audio_->FillBlock(FrameStart(plan_, k), block, error);
    }

  private:
    const RenderOptions &o_;
    const RenderPlan &plan_;
    AudioSource *audio_;
    std::unique_ptr<AudioSource> again_;
    int64_t last_ = 0;
};

// The kit's own module draws each frame from its block alone and only ORs into the frame.
bool DrawsFromBlockAlone(const ModuleRecord &record) {
    return record.name != nullptr && std::strcmp(record.name, CORVANTILE_DISPLAY_NAME) == 0;
}

// The render loop: one block, one treatment, one call of the drawing entry and one write per
// frame, into one frame buffer allocated up front. A still is drawn by DrawStill.
RenderResult DrawFrames(const RenderOptions &o, const RenderPlan &plan, const ModuleRecord &record,
                        AudioSource *audio, FrameSink *sink) {
    RenderResult r;
    const size_t count = static_cast<size_t>(o.width) * static_cast<size_t>(o.height);
    std::vector<uint32_t> frame(count, 0u);
    if (o.output_kind == OutputKind::kStill) {
        StillJob job;
        job.render = record.render;
        job.width = o.width;
        job.height = o.height;
        job.treatment = o.treatment;
        job.still = plan.still;
        job.draws_from_block_alone = DrawsFromBlockAlone(record);
        job.threads = o.jobs > 0 ? o.jobs : AvailableCores();
        PlanFeed feed(o, plan, audio);
        StillStats stats;
        if (!DrawStill(job, &feed, frame.data(), &stats, &r.error)) {
            r.ok = false;
            r.stop_signal = StopSignal();
            return r;
        }
        if (!sink->Write(frame.data(), plan.still, &r.error)) {
            r.ok = false;
            return r;
        }
        r.frames_written = 1;
        return r;
    }
    const int64_t last = plan.frames - 1;
    SampleBlock block{};
    FrameKeeper keeper(o.treatment);
    ProgressBar progress(stderr, !o.quiet && isatty(STDERR_FILENO) != 0, last + 1);
    for (int64_t k = 0; k <= last; ++k) {
        if (StopSignal() != 0) {
            r.ok = false;
            r.stop_signal = StopSignal();
            return r;
        }
        if (!audio->FillBlock(FrameStart(plan, k), &block, &r.error)) {
            r.ok = false;
            return r;
        }
        keeper.Ready(frame.data(), o.width, o.width, o.height);
        record.render(frame.data(), o.width, o.height, o.width, &block);
        if (!sink->Write(frame.data(), k, &r.error)) {
            r.ok = false;
            r.reader_gone = sink->ReaderGone();
            return r;
        }
        ++r.frames_written;
        progress.Update(k + 1);
    }
    return r;
}

int Render(int argc, char **argv) {
    RenderOptions o;
    std::string error;
    if (!ParseRenderOptions(argc, argv, &o, &error)) return Fail(error);
    if (o.help) {
        std::fputs(RenderHelp().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("corvantile-host %s\n", kVersion);
        return 0;
    }
    if (o.output.empty()) o.output = DefaultOutput(o.input);
    if (!o.quiet && !o.note.empty())
        std::fprintf(stderr, "corvantile-host render: %s\n", o.note.c_str());
    // Checked before any file is opened: a closed descriptor 1 would be handed to the next one.
    if (o.output_kind == OutputKind::kRaw && fcntl(STDOUT_FILENO, F_GETFL) < 0)
        return Fail("standard output is closed; raw frames need somewhere to go");
    InstallSignalHandlers();

    AudioSource audio;
    if (!OpenAudio(o, &audio, &error)) return Fail(error);
    RenderPlan plan;
    if (!MakeRenderPlan(o, audio.info(), &plan, &error)) return Fail(error);

    if (o.plugin.empty()) o.plugin = DefaultModulePath();
    ModuleHandle module;
    if (!OpenGuardedModule(o.plugin, &module, &error)) return Fail(error);
    const ModuleRecord record = GuardedRecord(*module.record());

    // The audio a video carries: written before ffmpeg starts.
    AudioExcerpt excerpt;
    if (o.output_kind == OutputKind::kVideo && o.video_format != VideoFormat::kGif) {
        AudioSource copy;
        if (!OpenAudio(o, &copy, &error, &audio.info()) ||
            !excerpt.Write(&copy, plan, o.output, &error))
            return Fail(error);
    }

    SinkConfig config;
    config.kind = o.output_kind;
    config.format = o.video_format;
    config.path = o.output;
    config.width = o.width;
    config.height = o.height;
    config.fps = o.fps;
    config.audio_fd = excerpt.fd();
    config.jobs = o.jobs > 0 ? o.jobs : AvailableCores();
    config.tuning.preset = o.preset;
    config.tuning.crf = o.crf;
    std::unique_ptr<FrameSink> sink = MakeFrameSink(config);
    if (!sink->Open(&error)) {
        sink->Abort();
        return Fail(error);
    }

    RenderResult r = DrawFrames(o, plan, record, &audio, sink.get());
    if (r.ok && r.frames_written == 0) {
        // Never a success without a picture, whatever the audio claimed.
        r.ok = false;
        r.error = "no frame was drawn: " + o.input + " gave no audio to draw";
    }
    if (r.ok && !sink->Finish(&r.error)) r.ok = false;
    if (!r.ok) {
        // Ctrl-C reaches ffmpeg too, which may end first and fail the write: still a stop.
        if (r.stop_signal == 0) r.stop_signal = StopSignal();
        sink->Abort();
        excerpt.Remove();
        if (r.stop_signal != 0) EndBySignal(r.stop_signal);
        // The reader of standard output left: stop quietly, as other tools in a pipe do.
        if (r.reader_gone) EndBySignal(SIGPIPE);
        return Fail(r.error);
    }
    if (!o.quiet && o.output_kind == OutputKind::kStill)
        std::fprintf(
            stderr, "corvantile-host render: wrote %s (frame %lld of %lld, at %.3f s, %dx%d)\n",
            o.output.c_str(), static_cast<long long>(plan.still + 1),
            static_cast<long long>(plan.frames),
            static_cast<double>(FrameStart(plan, plan.still)) / plan.rate, o.width, o.height);
    else if (!o.quiet && o.output_kind != OutputKind::kRaw)
        std::fprintf(stderr, "corvantile-host render: wrote %s (%lld frames, %dx%d)\n",
                     o.output.c_str(), static_cast<long long>(r.frames_written), o.width, o.height);
    return 0;
}

}  // namespace

int RunRender(int argc, char **argv) {
    return RunCommand(kProgram, Render, argc, argv,
                      "not enough memory for this render (a smaller --size needs less)");
}

}  // namespace corvantile::host
