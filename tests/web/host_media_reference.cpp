// host_media_reference: the host kit's own sample conversion, block rule, frame treatment, demo
// signal and defaults, on raw bytes in and out, so that the page's JavaScript ports of them
// (web/js/) can be held to the native results bit for bit (tests/web/host-media.test.mjs).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/media/demo_signal.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"
#include "host/options/option_table.h"

namespace {

using corvantile::host::FrameTreatment;

const char kUsage[] =
    "usage: host_media_reference demo | bytes | block CHANNELS FIRST\n"
    "                            | treat (fade SHARE|clear|persist)\n"
    "                            | defaults\n"
    "\n"
    "  demo             the demo signal: interleaved float32 (little-endian) on standard output\n"
    "  bytes            float32 samples on standard input, each as its signed 8-bit sample\n"
    "  block CHANNELS FIRST  interleaved float32 frames of CHANNELS channels on standard\n"
    "                   input, as the 1028-byte SampleBlock of the 512 frames from frame FIRST\n"
    "                   (frames before 0 or past the end are silent)\n"
    "  treat ...        32-bit pixels on standard input, treated once before the next frame\n"
    "  defaults         every host's default frame size and treatment: 'WIDTH HEIGHT\n"
    "                   fade|clear|persist KEEP SHARE'\n";

std::vector<unsigned char> ReadAll() {
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    return data;
}

template <typename T>
std::vector<T> ReadArray() {
    const std::vector<unsigned char> bytes = ReadAll();
    std::vector<T> values(bytes.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

bool Write(const void *data, size_t size) {
    return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

// The page names a treatment by what it does.
const char *KindName(const FrameTreatment &treatment) {
    return treatment.clears() ? "clear" : treatment.persists() ? "persist" : "fade";
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "demo" && argc == 2) {
        const std::vector<float> demo = corvantile::host::SynthesizeDemo();
        return Write(demo.data(), demo.size() * sizeof(float)) ? 0 : 2;
    }
    if (what == "bytes" && argc == 2) {
        const std::vector<float> samples = ReadArray<float>();
        std::vector<int8_t> bytes(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            bytes[i] = corvantile::host::SampleToByte(samples[i]);
        return Write(bytes.data(), bytes.size()) ? 0 : 2;
    }
    if (what == "block" && argc == 4) {
        const int channels = std::atoi(argv[2]);
        if (channels < 1) {
            std::fprintf(stderr, "host_media_reference: CHANNELS must be 1 or more\n");
            return 2;
        }
        const std::vector<float> samples = ReadArray<float>();
        SampleBlock block;
        std::memset(&block, 0xAA, sizeof block);  // every byte must be written
        corvantile::host::BlockFromFloat(samples.data(),
                                         static_cast<int64_t>(samples.size()) / channels, channels,
                                         std::atoll(argv[3]), &block);
        return Write(&block, sizeof block) ? 0 : 2;
    }
    if (what == "treat" && argc >= 3) {
        const std::string kind = argv[2];
        FrameTreatment treatment;
        if (kind == "fade" && argc == 4) {
            treatment = corvantile::host::FadeTreatment(std::strtod(argv[3], nullptr));
        } else if (kind == "clear" && argc == 3) {
            treatment = corvantile::host::kClearTreatment;
        } else if (kind == "persist" && argc == 3) {
            treatment = corvantile::host::kPersistTreatment;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
        std::vector<uint32_t> pixels = ReadArray<uint32_t>();
        corvantile::host::TreatFrame(treatment, pixels.data(), pixels.size());
        return Write(pixels.data(), pixels.size() * sizeof(uint32_t)) ? 0 : 2;
    }
    if (what == "defaults" && argc == 2) {
        const FrameTreatment &treatment = corvantile::host::kDefaultTreatment;
        std::printf("%d %d %s %u %.17g\n", corvantile::host::kDefaultWidth,
                    corvantile::host::kDefaultHeight, KindName(treatment), treatment.keep,
                    corvantile::host::kDefaultFade);
        return 0;
    }
    if (what == "-h" || what == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
