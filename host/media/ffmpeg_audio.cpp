#include "host/media/ffmpeg_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace corvantile::host {
namespace {

// ffmpeg's libraries log to standard error; a host shows one line of its own instead, so their
// messages are kept, not printed, and the last error among them is the reason given.
std::mutex g_words_mutex;
std::string g_words;

void KeepLastError(void *, int level, const char *format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) return;
    const std::lock_guard<std::mutex> lock(g_words_mutex);
    g_words = text;
}

void KeepLogQuiet() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(KeepLastError); });
}

std::string TakeLoggedWords() {
    const std::lock_guard<std::mutex> lock(g_words_mutex);
    std::string words;
    words.swap(g_words);
    return words;
}

// ffmpeg's reason for a failure: what it logged, or else the error code's own text.
std::string WordsFor(int code) {
    std::string words = TakeLoggedWords();
    if (!words.empty()) return words;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A decoder that keeps failing without giving a frame is taken to have nothing more.
constexpr int kMaxFailuresInARow = 1000;

}  // namespace

struct FfmpegAudio::State {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;

    // What Read hands out: the first decoded frame's rate and channels.
    AVChannelLayout layout{};
    int rate = 0;
    // What swr is set up for.
    AVChannelLayout in_layout{};
    int in_format = -1;
    int in_rate = 0;

    std::vector<float> pending;  // converted frames not yet read, interleaved
    size_t pending_at = 0;       // in frames
    bool flushing = false;       // the decoder was told the packets ended
    bool ended = false;
    bool failed = false;  // the conversion failed: Read returns -1
    std::string failure;
    std::string trouble;

    ~State() {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        av_channel_layout_uninit(&layout);
        av_channel_layout_uninit(&in_layout);
    }

    int channels() const { return layout.nb_channels; }
    size_t PendingFrames() const {
        return channels() > 0 ? pending.size() / static_cast<size_t>(channels()) - pending_at : 0;
    }

    // Converts the decoded frame into `pending`, in the first frame's layout, rate and float.
    bool Convert() {
        if (rate == 0) {
            rate = frame->sample_rate > 0 ? frame->sample_rate : codec->sample_rate;
            if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0 || layout.nb_channels <= 0 ||
                rate <= 0) {
                failure = "its audio has no channels or no sample rate";
                return false;
            }
        }
        const int frame_rate = frame->sample_rate > 0 ? frame->sample_rate : rate;
        if (swr == nullptr || in_format != frame->format || in_rate != frame_rate ||
            av_channel_layout_compare(&in_layout, &frame->ch_layout) != 0) {
            swr_free(&swr);
            int r = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, rate, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format), frame_rate, 0,
                                        nullptr);
            if (r >= 0) r = swr_init(swr);
            if (r < 0) {
                failure = "cannot convert its audio: " + WordsFor(r);
                return false;
            }
            in_format = frame->format;
            in_rate = frame_rate;
            av_channel_layout_uninit(&in_layout);
            av_channel_layout_copy(&in_layout, &frame->ch_layout);
        }
        return Drain(const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    }

    // Runs swr over `count` input frames (none: what it still holds) into `pending`.
    bool Drain(const uint8_t **in, int count) {
        const int room = swr_get_out_samples(swr, count);
        if (room < 0) {
            failure = "cannot convert its audio: " + WordsFor(room);
            return false;
        }
        pending.resize(static_cast<size_t>(room) * static_cast<size_t>(channels()));
        pending_at = 0;
        auto *out = reinterpret_cast<uint8_t *>(pending.data());
        const int n = swr_convert(swr, &out, room, in, count);
        if (n < 0) {
            failure = "cannot convert its audio: " + WordsFor(n);
            return false;
        }
        pending.resize(static_cast<size_t>(n) * static_cast<size_t>(channels()));
        return true;
    }

    // Decodes until `pending` holds frames; false at the end (or when `failed`).
    bool Decode() {
        int failures = 0;
        while (!ended) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                const bool ok = Convert();
                av_frame_unref(frame);
                if (!ok) {
                    failed = ended = true;
                    return false;
                }
                if (PendingFrames() > 0) return true;
                continue;
            }
            if (r == AVERROR_EOF) {
                ended = true;
                // What a change of rate left inside swr.
                if (swr != nullptr && swr_get_delay(swr, rate) > 0) {
                    if (!Drain(nullptr, 0)) failed = true;
                    return !failed && PendingFrames() > 0;
                }
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                // A damaged frame: skipped, as ffmpeg's own program skips it.
                trouble = WordsFor(r);
                if (++failures > kMaxFailuresInARow) break;
                if (flushing) continue;  // what the decoder still holds
            }
            if (flushing) {
                ended = true;
                return false;
            }
            r = av_read_frame(format, packet);
            if (r < 0) {
                // The end of the file, or a file cut off or unreadable from here on: what came
                // before is the audio.
                if (r != AVERROR_EOF) trouble = WordsFor(r);
                avcodec_send_packet(codec, nullptr);
                flushing = true;
                continue;
            }
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            r = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (r < 0 && r != AVERROR(EAGAIN)) {
                trouble = WordsFor(r);
                if (++failures > kMaxFailuresInARow) break;
            }
        }
        ended = true;
        return false;
    }
};

FfmpegAudio::FfmpegAudio() = default;
FfmpegAudio::~FfmpegAudio() = default;

FfmpegAudio::OpenResult FfmpegAudio::Open(const std::string &path, std::string *error) {
    KeepLogQuiet();
    TakeLoggedWords();
    s_ = std::make_unique<State>();
    State &s = *s_;
    // Always a local file: a name like "http:x" or "concat:a|b" is read as the file of that
    // name, and a playlist inside a file never reaches past the file system.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(&s.format, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r >= 0) r = avformat_find_stream_info(s.format, nullptr);
    if (r < 0) {
        *error = WordsFor(r);
        return OpenResult::kNotRead;
    }
    // The first audio stream; every other stream is skipped unread.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        AVStream *st = s.format->streams[i];
        if (s.stream < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            s.stream = static_cast<int>(i);
        else
            st->discard = AVDISCARD_ALL;
    }
    if (s.stream < 0) {
        *error = "holds no audio stream";
        return OpenResult::kNoAudioStream;
    }
    AVStream *st = s.format->streams[s.stream];
    const AVCodec *decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (decoder == nullptr) {
        *error = std::string("this ffmpeg has no decoder for its audio (") +
                 avcodec_get_name(st->codecpar->codec_id) + ")";
        return OpenResult::kNotRead;
    }
    s.codec = avcodec_alloc_context3(decoder);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.codec == nullptr || s.packet == nullptr || s.frame == nullptr) {
        *error = "out of memory";
        return OpenResult::kNotRead;
    }
    r = avcodec_parameters_to_context(s.codec, st->codecpar);
    s.codec->pkt_timebase = st->time_base;
    if (r >= 0) r = avcodec_open2(s.codec, decoder, nullptr);
    if (r < 0) {
        *error = WordsFor(r);
        return OpenResult::kNotRead;
    }
    // The rate and channels are the first decoded frame's: a container can tell them wrong (an
    // AAC stream with SBR), and the decoder is right.
    s.Decode();
    if (s.failed) {
        *error = s.failure;
        return OpenResult::kNotRead;
    }
    if (s.rate == 0) {
        // Nothing decodes: the length comes out as 0 and the caller says so.
        s.rate = s.codec->sample_rate;
        av_channel_layout_copy(&s.layout, &s.codec->ch_layout);
        if (s.rate <= 0 || s.layout.nb_channels <= 0) {
            *error = s.trouble.empty() ? "its audio stream gives no sample rate or no channels"
                                       : s.trouble;
            return OpenResult::kNotRead;
        }
    }
    return OpenResult::kOpened;
}

int FfmpegAudio::channels() const {
    return s_->channels();
}

int FfmpegAudio::rate() const {
    return s_->rate;
}

const std::string &FfmpegAudio::trouble() const {
    return s_->trouble;
}

int64_t FfmpegAudio::Read(float *out, int64_t frames, std::string *error) {
    State &s = *s_;
    const size_t width = static_cast<size_t>(s.channels());
    int64_t done = 0;
    while (done < frames) {
        const size_t have = s.PendingFrames();
        if (have == 0) {
            if (!s.Decode()) break;
            continue;
        }
        const size_t take = std::min(have, static_cast<size_t>(frames - done));
        if (out != nullptr)
            std::memcpy(out + static_cast<size_t>(done) * width,
                        s.pending.data() + s.pending_at * width, take * width * sizeof(float));
        s.pending_at += take;
        done += static_cast<int64_t>(take);
    }
    if (s.failed) {
        *error = "decoding the audio failed: " + s.failure;
        return -1;
    }
    return done;
}

}  // namespace corvantile::host
