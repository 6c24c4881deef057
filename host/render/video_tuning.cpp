/*
 * Checks --preset and --crf against the chosen output, turns them into ffmpeg's encoder arguments,
 * and refuses frame sizes ffmpeg cannot read. Nothing is kept between calls. VideoEncoderArguments
 * does no checking of its own, so CheckVideoTuning has to pass first: a preset given for VP9 would
 * otherwise be dropped silently. A negative crf means unset throughout, which leaves 0 as a real
 * quality value.
 */
#include "host/render/video_tuning.h"

namespace corvantile::host {
namespace {

// Only kVideo leaves the first switch, so format matters for video alone; kVideo with kNone ends
// at the neutral last line.
const char *OutputName(OutputKind kind, VideoFormat format) {
    switch (kind) {
        case OutputKind::kStill: return "a .png still";
        case OutputKind::kSequence: return "a PNG sequence";
        case OutputKind::kRaw: return "raw frames";
        case OutputKind::kVideo: break;
    }
    switch (format) {
        case VideoFormat::kMp4: return "H.264 (.mp4)";
        case VideoFormat::kWebm: return "VP9 (.webm)";
        case VideoFormat::kGif: return "a .gif";
        case VideoFormat::kNone: break;
    }
    return "this output";
}

}  // namespace

bool CheckVideoTuning(OutputKind kind, VideoFormat format, const VideoTuning &tuning,
                      std::string *error) {
    const bool h264 = kind == OutputKind::kVideo && format == VideoFormat::kMp4;
    const bool vp9 = kind == OutputKind::kVideo && format == VideoFormat::kWebm;
    if (!tuning.preset.empty() && !h264) {
        *error = std::string("--preset sets x264's speed for H.264 (.mp4); it does not apply to ") +
                 OutputName(kind, format) + (vp9 ? " (use --crf for VP9's quality)" : "");
        return false;
    }
    if (tuning.crf >= 0 && !h264 && !vp9) {
        *error = std::string(
                     "--crf sets the quality of .mp4 and .webm video; it does not apply "
                     "to ") +
                 OutputName(kind, format);
        return false;
    }
    // A crf of 60 is let through for .webm but stops here for .mp4, whose scale ends sooner.
    if (h264 && tuning.crf > kMaxCrfH264) {
        *error = "bad --crf '" + std::to_string(tuning.crf) + "': H.264 (.mp4) takes 0 to " +
                 std::to_string(kMaxCrfH264) + " (VP9's .webm takes up to " +
                 std::to_string(kMaxCrfVp9) + ")";
        return false;
    }
    return true;
}

std::vector<std::string> VideoEncoderArguments(VideoFormat format, const VideoTuning &tuning) {
    if (format == VideoFormat::kWebm) {
        // Constant quality needs the bit rate set to 0; without it -crf is only a ceiling.
        const int crf = tuning.crf >= 0 ? tuning.crf : kDefaultCrfVp9;
        return {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-crf", std::to_string(crf),
                "-b:v", "0",          "-row-mt",  "1"};
    }
    // Every format but kWebm arrives here, kGif included, so the result is right only for kMp4.
    std::vector<std::string> a = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    if (!tuning.preset.empty()) a.insert(a.end(), {"-preset", tuning.preset});
    const int crf = tuning.crf >= 0 ? tuning.crf : kDefaultCrfH264;
    a.insert(a.end(), {"-crf", std::to_string(crf)});
    return a;
}

std::string VideoSizeProblem(VideoFormat format, int width, int height) {
    // The sides are widened before the sum and the product, so large ones cannot overflow int.
    // 16384x16384 gives 16512 x 16512 = 272646144 and is refused, although ParseSize accepts it.
    const int64_t padded =
        (static_cast<int64_t>(width) + 128) * (static_cast<int64_t>(height) + 128);
    if (padded < INT32_MAX / 8) return "";
    return std::string("a ") + std::to_string(width) + "x" + std::to_string(height) + " " +
           (format == VideoFormat::kGif ? "GIF" : "video") +
           " is too large for ffmpeg: (width + 128) x (height + 128) must stay under 268435455 "
           "pixels (16255x16255 at most for a square)";
}

}  // namespace corvantile::host
