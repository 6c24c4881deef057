#include "host/play/play_session.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/media/sample_blocks.h"
#include "host/play/frame_saver.h"
#include "host/play/play_options.h"

namespace corvantile::host::play {
namespace {

// While nothing is drawn (paused, hidden) the loop still wakes this often to keep the sound
// queue filled and to drain the capture ring; both hold far more than this.
constexpr int64_t kIdleWakeNs = 100000000;
// Frames read from the audio per step when filling the sound queue.
constexpr int64_t kFeedChunk = 4096;
// A capture that has recorded nothing for this long (or four device buffers, if longer) has
// starved: its input stopped. The frames go on, drawing nothing, so the afterglow fades.
constexpr int64_t kStarvedNs = 200000000;

std::string BaseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SessionConfig MakeSessionConfig(const PlayOptions &o) {
    SessionConfig c;
    c.width = o.width;
    c.height = o.height;
    c.treatment = o.treatment;
    c.av_offset_ms = o.av_offset_ms;
    c.loop = o.loop;
    if (o.capture) {
        c.title_name = "capture";
        c.save_stem = "corvantile-capture";
    } else if (o.input.empty()) {
        c.title_name = "demo";
        c.save_stem = "corvantile-demo";
    } else {
        c.title_name = BaseName(o.input);
        const size_t slash = o.input.find_last_of('/');
        if (slash != std::string::npos) c.save_dir = slash == 0 ? "/" : o.input.substr(0, slash);
        std::string stem = c.title_name;
        const size_t dot = stem.find_last_of('.');
        if (dot != std::string::npos && dot > 0) stem.resize(dot);
        c.save_stem = stem;
    }
    return c;
}

std::string FormatClock(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

PlaySession::PlaySession(const SessionConfig &config, const ModuleRecord &record,
                         PlayBackend *backend)
    : config_(config),
      record_(record),
      backend_(backend),
      pacer_(config.frame_period_ns),
      frame_(static_cast<size_t>(config.width) * static_cast<size_t>(config.height), 0u),
      keeper_(config.treatment) {}

void PlaySession::DrawBlock(const SampleBlock *block) {
    // The afterglow between frames, none before the first; a starving capture fades alone.
    keeper_.Ready(frame_.data(), config_.width, config_.width, config_.height);
    if (block != nullptr)
        record_.render(frame_.data(), config_.width, config_.height, config_.width, block);
    backend_->Present(frame_.data());
    ++stats_.shown;
}

// The keys and window events every kind of session takes alike: save, help, fullscreen, and
// the window hidden, shown or needing a redraw.
void PlaySession::TakeWindowAction(PlayAction action) {
    switch (action) {
        case PlayAction::kSaveFrame: SaveFrame(); break;
        case PlayAction::kPrintKeys:
            std::fputs(PlayKeys(), config_.keys);
            std::fflush(config_.keys);
            break;
        case PlayAction::kToggleFullscreen: backend_->ToggleFullscreen(); break;
        case PlayAction::kHidden: visible_ = false; break;
        case PlayAction::kShown:
            if (!visible_) pacer_.Restart();
            visible_ = true;
            break;
        case PlayAction::kRedraw:
            if (stats_.shown > 0) backend_->Redraw();
            break;
        default: break;
    }
}

void PlaySession::SaveFrame() {
    std::string path, error;
    if (SaveNumberedPng(config_.save_dir, config_.save_stem, frame_.data(), config_.width,
                        config_.height, &path, &error))
        std::fprintf(config_.messages, "corvantile-host play: saved %s\n", path.c_str());
    else
        std::fprintf(config_.messages, "corvantile-host play: %s\n", error.c_str());
    std::fflush(config_.messages);
}

void PlaySession::SetTitle(int64_t position, int64_t length, int rate) {
    std::string title = "Corvantile - " + config_.title_name + " - " + FormatClock(position / rate);
    if (length > 0) title += " / " + FormatClock(length / rate);
    if (paused_) title += " - paused";
    if (muted_) title += " - muted";
    if (title != title_) {
        title_ = title;
        backend_->SetTitle(title_);
    }
}

void PlaySession::Report(SessionStatus status) {
    status.turn = turn_++;
    status.shown = stats_.shown;
    status.paused = paused_;
    status.muted = muted_;
    status.visible = visible_;
    status.frame = frame_.data();
    status.now_ns = backend_->NowNs();
    if (on_turn) on_turn(status);
}

// The audio as two readers: `sound` streams into the device's queue ahead of the ear, `picture`
// fills each frame's block where the ear is. The picture's reader only moves forward; going
// back (a seek, a loop) opens it again.
struct PlaySession::Source {
    const SourceOpener &open;
    std::unique_ptr<AudioSource> picture = std::make_unique<AudioSource>();
    AudioSource sound;
    int64_t picture_at = -1;
    bool sound_ended = false;
    std::vector<float> in;
    std::vector<float> out;

    explicit Source(const SourceOpener &o) : open(o) {}

    bool Block(int64_t first, SampleBlock *block, std::string *error) {
        if (first < picture_at) {
            picture = std::make_unique<AudioSource>();
            picture_at = -1;
            if (!open(picture.get(), error)) return false;
        }
        picture_at = first;
        return picture->FillBlock(first, block, error);
    }

    // Tops the queue up from the sound reader; at the end of the audio starts it again when
    // looping, or lets the queue drain.
    bool Feed(PlaybackQueue *queue, bool loop, std::string *error) {
        const int in_channels = sound.info().channels;
        const int out_channels = queue->channels();
        in.resize(static_cast<size_t>(kFeedChunk * in_channels));
        out.resize(static_cast<size_t>(kFeedChunk * out_channels));
        bool restarted = false;
        while (!sound_ended) {
            const int64_t space = queue->Space();
            if (space <= 0) break;
            const int64_t n = sound.Read(in.data(), std::min(space, kFeedChunk), error);
            if (n < 0) return false;
            if (n == 0) {
                if (loop && !restarted) {
                    if (!sound.Seek(0, error)) return false;
                    restarted = true;  // an input that gives nothing from its start ends here
                    continue;
                }
                sound_ended = true;
                queue->SetDraining(true);
                break;
            }
            restarted = false;
            const float *frames = in.data();
            if (out_channels != in_channels) {
                // More channels than a device plays: the first two, as the blocks take them.
                for (int64_t k = 0; k < n; ++k)
                    for (int c = 0; c < out_channels; ++c)
                        out[static_cast<size_t>(k * out_channels + c)] =
                            in[static_cast<size_t>(k * in_channels + std::min(c, in_channels - 1))];
                frames = out.data();
            }
            queue->Push(frames, n);
        }
        return true;
    }
};

bool PlaySession::PlaySource(const SourceOpener &open, SessionEnd *end, std::string *error) {
    Source src(open);
    if (!open(src.picture.get(), error) || !open(&src.sound, error)) return false;
    const AudioInfo info = src.picture->info();
    const int rate = info.rate;
    const int64_t length = info.frames;
    const PlaybackDevice device = backend_->playback();
    PlaybackQueue *queue = device.queue;
    const ClockModel model{rate, device.buffer, LatencyEstimate(device.buffer)};
    const int64_t offset = MillisecondsToFrames(config_.av_offset_ms, rate);

    // The stream started at audio frame `origin`; `heard` frames of it have been heard. Without
    // a sound device the wall clock stands in for it.
    int64_t origin = 0;
    int64_t heard = 0;
    int64_t wall_start = backend_->NowNs();
    bool draw_once = false;

    if (queue != nullptr) {
        if (!src.Feed(queue, config_.loop, error)) return false;
        backend_->PausePlayback(false);
    }

    auto stream_now = [&](int64_t now) {
        int64_t s = heard;
        if (paused_) return s;
        if (queue != nullptr)
            s = HeardStreamFrames(model, queue->Reading(), now);
        else
            s = NanosecondsToFrames(now - wall_start, rate);
        return std::max(s, heard);  // never back, whatever the readings' timing
    };
    auto file_frame = [&](int64_t at) {
        if (config_.loop) return (at % length + length) % length;
        return std::clamp<int64_t>(at, 0, length);
    };
    auto seek_to = [&](int64_t target) {
        if (config_.loop) target = file_frame(target);
        target = std::clamp<int64_t>(target, 0, length);
        if (queue != nullptr) {
            backend_->WithPlaybackLocked([&] { queue->Restart(); });
            if (!src.sound.Seek(target, error)) return false;
            src.sound_ended = false;
            if (!src.Feed(queue, config_.loop, error)) return false;
        }
        origin = target;
        heard = 0;
        wall_start = backend_->NowNs();
        // The frames keep their slots: the first after the seek shows where it landed.
        draw_once = paused_;  // a seek while paused shows where it landed
        return true;
    };

    int64_t next_frame = 0;  // when the next frame is due
    for (;;) {
        bool quit = false;
        PlayAction action;
        while (!quit && backend_->NextAction(&action)) {
            const int64_t at = origin + stream_now(backend_->NowNs());
            switch (action) {
                case PlayAction::kQuit: quit = true; break;
                case PlayAction::kTogglePause:
                    if (!paused_) heard = stream_now(backend_->NowNs());
                    paused_ = !paused_;
                    if (queue != nullptr) backend_->PausePlayback(paused_);
                    // The wall clock resumes from where it stood.
                    if (!paused_) wall_start = backend_->NowNs() - FramesToNanoseconds(heard, rate);
                    pacer_.Restart();
                    break;
                case PlayAction::kSeekBack:
                    if (!seek_to(file_frame(at) - kSeekSeconds * rate)) return false;
                    break;
                case PlayAction::kSeekForward:
                    if (!seek_to(file_frame(at) + kSeekSeconds * rate)) return false;
                    break;
                case PlayAction::kRestart:
                    if (!seek_to(0)) return false;
                    break;
                case PlayAction::kToggleMute:
                    muted_ = !muted_;
                    if (queue != nullptr) queue->SetMuted(muted_);
                    break;
                default: TakeWindowAction(action); break;
            }
        }
        if (quit) {
            *end = SessionEnd::kQuit;
            break;
        }
        if (queue != nullptr && !src.Feed(queue, config_.loop, error)) return false;

        int64_t now = backend_->NowNs();
        const int64_t stream = stream_now(now);
        if (!paused_) heard = stream;
        const int64_t position = origin + stream;
        if (!config_.loop && position >= length) {
            *end = SessionEnd::kEndOfInput;
            break;
        }
        SessionStatus status;
        status.position = file_frame(position);
        int64_t wake = now + kIdleWakeNs;
        const bool playing = !paused_ && visible_;
        // An event (a key, the pointer) wakes the loop early: a frame waits for its slot.
        if ((playing && now >= next_frame) || draw_once) {
            SampleBlock block;
            if (!src.Block(file_frame(position + offset), &block, error)) return false;
            DrawBlock(&block);
            now = backend_->NowNs();
            wake = draw_once ? now + kIdleWakeNs : pacer_.Shown(now);
            if (!draw_once) next_frame = wake;
            draw_once = false;
            status.drew = true;
        } else if (playing) {
            wake = next_frame;
        }
        SetTitle(status.position, length, rate);
        Report(status);
        backend_->WaitUntil(wake);
    }
    stats_.dropped = pacer_.dropped();
    if (queue != nullptr) stats_.underruns = queue->Reading().underruns;
    return true;
}

bool PlaySession::PlayCapture(SessionEnd *end, std::string *error) {
    const CaptureDevice device = backend_->capture();
    if (device.ring == nullptr) {
        *error = "no capture device is open";
        return false;
    }
    const int channels = device.channels;
    const int rate = device.rate;
    // The newest frames recorded, enough to look back by a device's delay (a second at most)
    // and then by the largest offset.
    const int64_t most_back = kBlockFrames + rate;
    const int64_t keep = most_back + MillisecondsToFrames(kMaxAvOffsetMs, rate);
    const int64_t offset = std::min<int64_t>(0, MillisecondsToFrames(config_.av_offset_ms, rate));
    std::vector<float> history(static_cast<size_t>(2 * keep * channels), 0.0f);
    int64_t held = 0;      // frames in history
    int64_t recorded = 0;  // frames recorded since the start
    const int64_t starved_after =
        std::max(kStarvedNs, 4 * FramesToNanoseconds(device.buffer, std::max(rate, 1)));
    int64_t arrived_ns = backend_->NowNs();  // when frames last arrived

    int64_t next_frame = 0;  // when the next frame is due
    for (;;) {
        bool quit = false;
        PlayAction action;
        while (!quit && backend_->NextAction(&action)) {
            switch (action) {
                case PlayAction::kQuit: quit = true; break;
                case PlayAction::kTogglePause:
                    paused_ = !paused_;
                    pacer_.Restart();
                    break;
                case PlayAction::kSeekBack:
                case PlayAction::kSeekForward:
                case PlayAction::kRestart:
                case PlayAction::kToggleMute: break;  // a capture has nothing to seek or mute
                default: TakeWindowAction(action); break;
            }
        }
        if (quit) {
            *end = SessionEnd::kQuit;
            break;
        }
        // Everything recorded since the last turn, the oldest dropped once the history is full.
        for (;;) {
            if (held == 2 * keep) {
                std::memmove(history.data(), history.data() + keep * channels,
                             static_cast<size_t>(keep * channels) * sizeof(float));
                held = keep;
            }
            const int64_t n = device.ring->Read(history.data() + held * channels, 2 * keep - held);
            if (n == 0) break;
            held += n;
            recorded += n;
            arrived_ns = backend_->NowNs();
        }
        int64_t now = backend_->NowNs();
        SessionStatus status;
        status.position = recorded;
        int64_t wake = now + kIdleWakeNs;
        SampleBlock block;
        const bool playing = !paused_ && visible_;
        if (playing && now < next_frame) {
            wake = next_frame;  // woken early by an event: the frame waits for its slot
        } else if (playing) {
            // The frame being heard now, as far back as the device's delay says, but a whole
            // block recorded (never ahead of the newest), then earlier by the offset; zeros
            // until that much is recorded.
            const int64_t back = device.look_back ? device.look_back(now) : 0;
            const int64_t first = std::max<int64_t>(
                0, held - std::clamp<int64_t>(back, kBlockFrames, most_back) + offset);
            FillSampleBlock(history.data() + first * channels,
                            std::min(held - first, int64_t{kBlockFrames}), channels, &block);
            const bool starved = now - arrived_ns > starved_after;
            DrawBlock(starved ? nullptr : &block);
            status.block = starved ? nullptr : &block;
            now = backend_->NowNs();
            wake = pacer_.Shown(now);
            next_frame = wake;
            status.drew = true;
        }
        SetTitle(recorded, 0, rate);
        Report(status);
        backend_->WaitUntil(wake);
    }
    stats_.dropped = pacer_.dropped();
    return true;
}

}  // namespace corvantile::host::play
