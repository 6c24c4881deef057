// host_media_reference: the host kit's own sample conversion, block rule, frame treatment, demo
// signal and defaults, on raw bytes in and out, so that the page's JavaScript ports of them
// (web/js/) can be held to the native results bit for bit (tests/web/host-media.test.mjs).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/demo_signal.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"
#include "host/options/option_table.h"
#include "host/testkit/block_catalogue.h"
#include "tests/support/frame_digest.h"

namespace {

using corvantile::host::FrameTreatment;

// One text serves both a request for help, on standard output with status 0, and a bad command
// line, on standard error with status 2. The argument counts it shows are the ones main tests
// through argc, so change the two together.
const char kUsage[] =
    "usage: host_media_reference demo | bytes | block CHANNELS FIRST\n"
    "                            | treat (fade SHARE|clear|persist)\n"
    "                            | defaults | times | afterglow KEEP...\n"
    "                            | record VERSION PREPARE RENDER\n"
    "\n"
    "  demo             the demo signal: interleaved float32 (little-endian) on standard output\n"
    "  bytes            float32 samples on standard input, each as its signed 8-bit sample\n"
    "  block CHANNELS FIRST  interleaved float32 frames of CHANNELS channels on standard\n"
    "                   input, as the 1028-byte SampleBlock of the 512 frames from frame FIRST\n"
    "                   (frames before 0 or past the end are silent)\n"
    "  treat ...        32-bit pixels on standard input, treated once before the next frame\n"
    "  defaults         every host's default frame size and treatment: 'WIDTH HEIGHT\n"
    "                   fade|clear|persist KEEP SHARE'\n"
    "  times            one text a line on standard input, each as the seconds corvantile-host's\n"
    "                   options read in it (%.17g) or 'refused'\n"
    "  afterglow KEEP...  every block of the frame catalogue drawn on every geometry by the\n"
    "                   module's own code: for each, a line 'NAME WORDS', the WORDS 32-bit words\n"
    "                   drawn (|pitch| x height), then the same treated once with each KEEP\n"
    "                   (256ths kept: 0 clears, 256 persists)\n"
    "  record VERSION PREPARE RENDER  why a host refuses a record of that version with (1) or\n"
    "                   without (0) its prepare and render entries; an empty line if it does not\n";

// Takes standard input in chunks until fread returns 0. A chunk can come back part full, so only
// its first n bytes are appended.
std::vector<unsigned char> ReadAll() {
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    return data;
}

// Reinterprets the input as whole values of T in the machine's own byte order, so T must be a
// plain type that memcpy can fill. The division drops an incomplete value at the end: 10 bytes
// read as float give 2 values, and the last 2 bytes are ignored.
template <typename T>
std::vector<T> ReadArray() {
    const std::vector<unsigned char> bytes = ReadAll();
    std::vector<T> values(bytes.size() / sizeof(T));
    // An empty vector may hand out a null data(), which memcpy must not be given even for a size
    // of 0.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// The flush is part of the test because fwrite may only have filled the buffer; a full disk or
// closed pipe can show up as late as that. A size of 0 succeeds, so empty input gives empty output
// and status 0.
bool Write(const void *data, size_t size) {
    return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

// The page names a treatment by what it does.
const char *KindName(const FrameTreatment &treatment) {
    // Whatever neither clears nor persists counts as a fade.
    return treatment.clears() ? "clear" : treatment.persists() ? "persist" : "fade";
}

// The treatment of `keep` 256ths kept (0 clears, 256 keeps everything), as the host kit's own
// constants for those two.
FrameTreatment TreatmentOf(unsigned long keep) {
    if (keep == 0) return corvantile::host::kClearTreatment;
    if (keep >= 256) return corvantile::host::kPersistTreatment;
    // Only 1 to 255 get this far, so the narrowing cast loses nothing; 300, for example, has
    // already become the persist treatment.
    return FrameTreatment{static_cast<uint32_t>(keep)};
}

// Returns the exit status for main: 0, or 2 at the first failed write. After each text line come
// (1 + count) x words x 4 raw bytes with no separator, so a reader has to take the length from
// WORDS. With 12 words and two KEEPs that is 144 bytes.
int WriteAfterglowCatalogue(int count, char **keeps) {
    const ModuleRecord *record = QueryModule();
    // Runs once, ahead of the first render, and serves every draw in the loops below.
    record->prepare();
    size_t block_count = 0, geometry_count = 0;
    const corvantile::host::NamedBlock *blocks = corvantile::host::FixedBlocks(&block_count);
    const corvantile::check::Geometry *geometries =
        corvantile::check::CatalogueGeometries(&geometry_count);
    for (size_t b = 0; b < block_count; ++b) {
        const SampleBlock block = corvantile::host::MakeBlock(blocks[b]);
        for (size_t g = 0; g < geometry_count; ++g) {
            const corvantile::check::Geometry &shape = geometries[g];
            // A negative pitch means rows are stored bottom up; its size is still the distance
            // between rows in words, padding included.
            const int32_t stride = shape.pitch < 0 ? -shape.pitch : shape.pitch;
            const size_t words = static_cast<size_t>(stride) * static_cast<size_t>(shape.height);
            std::vector<uint32_t> drawn(words + 1, 0);  // + 1: data() is never null
            // With a negative pitch the top row is the last one in memory. For pitch -4 and height
            // 3, words is 12 and top is at word 8, so stepping by the pitch visits words 8, 4 and
            // 0 and stays inside the buffer.
            uint32_t *top = shape.pitch < 0 ? drawn.data() + words - stride : drawn.data();
            record->render(top, shape.width, shape.height, shape.pitch, &block);
            std::printf("%s/%s %zu\n", blocks[b].name, shape.name, words);
            if (!Write(drawn.data(), words * sizeof(uint32_t))) return 2;
            for (int k = 0; k < count; ++k) {
                // A fresh copy for each KEEP, so that every treatment starts from the frame as
                // drawn and not from the result of the one before.
                std::vector<uint32_t> treated = drawn;
                // The length is words, which leaves out the spare element at the end of the vector
                // but takes in any padding between rows.
                corvantile::host::TreatFrame(TreatmentOf(std::strtoul(keeps[k], nullptr, 10)),
                                             treated.data(), words);
                if (!Write(treated.data(), words * sizeof(uint32_t))) return 2;
            }
        }
    }
    return 0;
}

}  // namespace

// Each mode checks its own argument count, and a mismatch in most of them falls through to the
// usage text at the end. Status 2 covers bad arguments and failed writes alike.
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
        // atoi gives 0 for text that is not a number, so that is refused here too, before the
        // count is used as a divisor below.
        if (channels < 1) {
            std::fprintf(stderr, "host_media_reference: CHANNELS must be 1 or more\n");
            return 2;
        }
        const std::vector<float> samples = ReadArray<float>();
        SampleBlock block;
        std::memset(&block, 0xAA, sizeof block);  // every byte must be written
        // The division counts whole frames only: 7 samples in 2 channels make 3 frames. FIRST is
        // parsed as a signed 64-bit number because it may lie before frame 0.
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
            // The treatment is settled before any pixels are read, so a bad one is reported
            // without waiting for standard input.
            std::fputs(kUsage, stderr);
            return 2;
        }
        std::vector<uint32_t> pixels = ReadArray<uint32_t>();
        corvantile::host::TreatFrame(treatment, pixels.data(), pixels.size());
        return Write(pixels.data(), pixels.size() * sizeof(uint32_t)) ? 0 : 2;
    }
    if (what == "defaults" && argc == 2) {
        const FrameTreatment &treatment = corvantile::host::kDefaultTreatment;
        // The fields follow the order given in the usage text; 17 significant digits are enough to
        // restore a double exactly.
        std::printf("%d %d %s %u %.17g\n", corvantile::host::kDefaultWidth,
                    corvantile::host::kDefaultHeight, KindName(treatment), treatment.keep,
                    corvantile::host::kDefaultFade);
        return 0;
    }
    if (what == "times" && argc == 2) {
        // fgets stores at most 255 characters, so the rule of one answer per line holds for texts
        // of up to 254 characters and their newline.
        char line[256];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            std::string text = line;
            // The last line may end without a newline, so the final character is removed only if
            // it is one.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            double seconds = 0.0;
            if (corvantile::host::ParseTime(text, &seconds))
                std::printf("%.17g\n", seconds);
            else
                std::puts("refused");
        }
        // The answers are not checked one by one; this flush reports a failure to deliver what is
        // still buffered.
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (what == "afterglow" && argc >= 3) return WriteAfterglowCatalogue(argc - 2, argv + 2);
    if (what == "record" && argc == 5) {
        // The braces zero every field, so an entry that was not asked for stays null. Those asked
        // for are borrowed from the module's own record.
        ModuleRecord record{};
        record.version = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        if (std::atoi(argv[3]) != 0) record.prepare = QueryModule()->prepare;
        if (std::atoi(argv[4]) != 0) record.render = QueryModule()->render;
        // puts adds the newline, which is how a record with no problem comes out as an empty line.
        std::puts(corvantile::host::RecordProblem(record).c_str());
        return 0;
    }
    if (what == "-h" || what == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
