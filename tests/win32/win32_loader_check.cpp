// win32_loader_check: what corvantile-host check cannot hold a module to, because it needs
// Corvantile's own image or the native module's frames. LoadLibrary by path, the export and
// import directories, QueryModule by name and by ordinal 1 and nothing else exported, the
// record's words inside the image, and the frames at x87 precision 24, 53 or 64 bits compared
// with the native Linux module's digests of the same inputs (frame_digests). How the entries
// take their arguments and the stack's alignment, and the floating-point state they leave, are
// checks of corvantile-host check (calling, fp-state).
//
// Each check is one function in kChecks; add a line there to add one.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "plugin/module_record.h"
#include "tests/support/frame_digest.h"

#if !defined(__i386__)
#error "win32_loader_check calls the module's entries by hand on 32-bit x86"
#endif

namespace {

using corvantile::check::DigestRun;
using corvantile::check::EntryCalls;
using corvantile::check::Observation;
using Failures = std::vector<std::string>;

// ---- floating-point state ------------------------------------------------------------------

uint16_t ReadX87Control() {
    // fnstcw writes the 16-bit word straight to memory, hence the memory operand. volatile keeps
    // the compiler from reusing an earlier read, as it cannot see that other asm changes the word.
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

// Replaces the whole word, rounding mode and exception masks included, so a caller starts from the
// current word and changes only its own bits.
void WriteX87Control(uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

// The x87 precision control (bits 8 and 9 of the control word) a host may leave set.
struct Precision {
    const char *name;
    // Already in place under the mask 0x0300, so it is ORed in without a shift.
    uint16_t bits;
};
// The order matters: CheckX87 takes entry 0 as the baseline and compares 1/3 between entries 0 and
// 1, and CheckCycles picks entries by cycle modulo 3.
const Precision kPrecisions[] = {{"24-bit", 0x0000}, {"53-bit", 0x0200}, {"64-bit", 0x0300}};

// Sets one precision for as long as it lives, then puts the host's control word back.
class PrecisionScope {
  public:
    // Clears bits 8 and 9, then sets the new ones. With a saved word of 0x037F and 53-bit, 0x007F
    // | 0x0200 gives 0x027F: rounding and exception masks stay as they were.
    explicit PrecisionScope(const Precision &p) : saved_(ReadX87Control()) {
        WriteX87Control(static_cast<uint16_t>((saved_ & ~0x0300) | p.bits));
    }
    // Restores the full word, so any other control bit changed during the scope is put back as
    // well.
    ~PrecisionScope() { WriteX87Control(saved_); }
    // A copy would write the saved word a second time, perhaps after another scope had set its own
    // precision.
    PrecisionScope(const PrecisionScope &) = delete;
    PrecisionScope &operator=(const PrecisionScope &) = delete;

  private:
    uint16_t saved_;
};

// 1/3 on the x87 unit, stored as a double: differs between 24 and 53 bits of precision, which
// shows the precision control really is in force.
double X87OneThird() {
    // The operands go through memory and the division through fdivl, so the compiler can neither
    // fold the constant nor use SSE, which ignores the x87 control word. At 24 bits the quotient
    // is about 0.33333334327, at 53 bits 0.33333333333; storing as a double keeps that difference.
    double result;
    const double one = 1.0, three = 3.0;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(result) : "m"(one), "m"(three));
    return result;
}

// ---- calling entries ------------------------------------------------------------------------

uint32_t Word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Adapts the record's two function pointers to what DigestFrames calls. The lambdas hold only the
// record's address and read the pointers at each call, so the module must stay loaded for as long
// as the result is in use.
corvantile::check::EntryCalls Through(const ModuleRecord *record) {
    EntryCalls calls;
    calls.prepare = [record] { return record->prepare(); };
    calls.render = [record](uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                            const SampleBlock *block) {
        return record->render(pixels, width, height, pitch, block);
    };
    return calls;
}

// ---- the module as loaded -------------------------------------------------------------------

struct Image {
    const unsigned char *base = nullptr;
    size_t size = 0;
    // True when all the bytes from p on lie in the image. The size is compared with what is left,
    // never added to p, so a large count cannot wrap around. With base 0x10000000 and size 0x5000,
    // p = 0x10004FF0 leaves 16 bytes: 16 pass, 17 do not. The test against the end comes first, so
    // the difference is not negative when cast to size_t.
    bool Holds(const void *p, size_t bytes = 1) const {
        const auto *c = static_cast<const unsigned char *>(p);
        return c >= base && c <= base + size && bytes <= static_cast<size_t>(base + size - c);
    }
    const IMAGE_NT_HEADERS32 *Headers() const {
        // The loader maps the headers at the image's base, where the DOS header's e_lfanew gives
        // the offset of the NT headers.
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        return reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    }
    // which is an IMAGE_DIRECTORY_ENTRY_ index. The entry's VirtualAddress is relative to base,
    // and 0 there means the image has no such directory.
    const IMAGE_DATA_DIRECTORY &Directory(int which) const {
        return Headers()->OptionalHeader.DataDirectory[which];
    }
};

Image ImageOf(const corvantile::host::ModuleHandle &module) {
    Image image;
    // The base has to be set before the next line, because Headers() reads through it. SizeOfImage
    // is the span in memory, not the file's length.
    image.base = static_cast<const unsigned char *>(module.library());
    image.size = image.Headers()->OptionalHeader.SizeOfImage;
    return image;
}

struct Options {
    std::string module;  // as handed to LoadLibrary: backslashes
    // The last component of module, by which CheckCycles asks Windows whether the module is still
    // loaded.
    std::string file_name;
    // Set only once a reference file has been read and parsed whole, so reference is meaningful
    // only when this is true.
    bool has_reference = false;
    std::vector<Observation> reference;
};

// One load of the module, opened in the constructor. A failed load does not throw: callers test
// ok() first and report error(), and use the record, the entry and the image only after that.
class Loaded {
  public:
    explicit Loaded(const Options &options) {
        // The record as QueryModule left it: these checks report on it themselves.
        corvantile::host::OpenOptions open;
        open.last = corvantile::host::ModuleStep::kQuery;
        open.record_rule = false;
        ok_ = module_.Open(options.module, &error_, open);
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    const ModuleRecord *record() const { return module_.record(); }
    QueryModuleEntry query() const { return module_.query(); }
    HMODULE handle() const { return static_cast<HMODULE>(module_.library()); }
    Image image() const { return ImageOf(module_); }
    // Ends the load while the object still exists, so that CheckCycles can look for the module
    // afterwards. Pointers taken from record() or image() are dead from then on.
    void Unload() { module_.Close(); }

  private:
    corvantile::host::ModuleHandle module_;
    std::string error_;
    bool ok_ = false;
};

// The ten words against the table: version 0, the display name inside the module, request
// mask 7, prepare and render set, one entry in all three auxiliary slots, two null words.
void CheckRecordWords(const ModuleRecord *record, const Image &image, Failures *failures) {
    // Checked before the copy below, since reading a record outside the image could fault instead
    // of giving a failure.
    if (!image.Holds(record, sizeof(ModuleRecord))) {
        failures->push_back("the record lies outside the module's image");
        return;
    }
    // Copying the 40 bytes lets pointers and integers be compared alike as 32-bit words, without
    // breaking the aliasing rules.
    uint32_t w[10];
    std::memcpy(w, record, sizeof w);
    // Notes a failure and goes on, so one run lists every wrong word.
    auto expect = [failures](bool ok, const std::string &text) {
        if (!ok) failures->push_back(text);
    };
    // Tests that the word is not null and that the one byte it points at is in the image.
    auto inside = [&image](uint32_t word) {
        return word != 0 && image.Holds(reinterpret_cast<const void *>(uintptr_t{word}));
    };
    expect(w[0] == 0, "version is " + std::to_string(w[0]) + ", not 0");
    const auto *name = reinterpret_cast<const char *>(uintptr_t{w[1]});
    // The && order keeps memcmp from reading outside the image. sizeof counts the terminating
    // zero, so 11 bytes are compared and a longer name that merely starts with "Corvantile" fails.
    expect(inside(w[1]) && image.Holds(name, sizeof "Corvantile") &&
               std::memcmp(name, "Corvantile", sizeof "Corvantile") == 0,
           "name is not \"Corvantile\" held in the module");
    expect(w[2] == 7, "request_mask is " + std::to_string(w[2]) + ", not 7");
    expect(inside(w[3]), "prepare does not point into the module");
    expect(inside(w[4]), "render does not point into the module");
    expect(inside(w[5]), "aux_entry_1 does not point into the module");
    expect(w[6] == w[5] && w[7] == w[5], "the three auxiliary slots hold different entries");
    expect(w[8] == 0 && w[9] == 0, "the reserved words are not 0");
}

// Adds one failure for each difference, prefixed with what, and nothing when the two agree.
// Callers check has_reference first; without it the comparison would be against an empty list.
void CompareWithReference(const Options &options, const std::vector<Observation> &observed,
                          const std::string &what, Failures *failures) {
    for (const std::string &d :
         corvantile::check::CompareObservations(options.reference, observed))
        failures->push_back(what + ": " + d);
}

// ---- the checks -----------------------------------------------------------------------------

// The export and import directories as the loader mapped them.
Failures CheckImage(const Options &options) {
    Failures failures;
    Loaded loaded(options);
    // Everything below reads the mapped image, so a failed load is the only result.
    if (!loaded.ok()) return {loaded.error()};
    const Image image = loaded.image();
    if (image.Headers()->FileHeader.Machine != IMAGE_FILE_MACHINE_I386)
        failures.push_back("not an i386 image");
    if ((image.Headers()->FileHeader.Characteristics & IMAGE_FILE_DLL) == 0)
        failures.push_back("not marked as a DLL");

    const IMAGE_DATA_DIRECTORY &exports = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (exports.VirtualAddress == 0) {
        failures.push_back("no export directory");
    } else {
        // Addresses in the directory are offsets from the image's base. The image is already
        // mapped, so adding base is enough and no section table has to be consulted.
        const auto *dir =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(image.base + exports.VirtualAddress);
        const char *name = reinterpret_cast<const char *>(image.base + dir->Name);
        if (std::strcmp(name, "Corvantile.svp") != 0)
            failures.push_back(std::string("export directory names the module \"") + name + "\"");
        // Also the guard for the branch below, which reads element 0 of all three tables.
        if (dir->Base != 1 || dir->NumberOfFunctions != 1 || dir->NumberOfNames != 1) {
            failures.push_back("expected one export at ordinal base 1, found " +
                               std::to_string(dir->NumberOfFunctions) + " functions, " +
                               std::to_string(dir->NumberOfNames) + " names, base " +
                               std::to_string(dir->Base));
        } else {
            // The tables work together: names[0] pairs with ordinals[0], which is an index into
            // functions without the base added. Index 0 with base 1 is therefore ordinal 1.
            const auto *names = reinterpret_cast<const DWORD *>(image.base + dir->AddressOfNames);
            const auto *ordinals =
                reinterpret_cast<const WORD *>(image.base + dir->AddressOfNameOrdinals);
            const auto *functions =
                reinterpret_cast<const DWORD *>(image.base + dir->AddressOfFunctions);
            const char *export_name = reinterpret_cast<const char *>(image.base + names[0]);
            if (std::strcmp(export_name, "QueryModule") != 0 || ordinals[0] != 0)
                failures.push_back(std::string("the one export is \"") + export_name + "\"");
            if (image.base + functions[0] !=
                reinterpret_cast<const unsigned char *>(loaded.query()))
                failures.push_back("the export table's address is not GetProcAddress's");
        }
    }

    const IMAGE_DATA_DIRECTORY &imports = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (imports.VirtualAddress != 0) {
        // The descriptors have no count; one with a zero Name ends the array. An image without an
        // import directory passes.
        for (const auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
                 image.base + imports.VirtualAddress);
             d->Name != 0; ++d) {
            const char *dll = reinterpret_cast<const char *>(image.base + d->Name);
            // Compared without regard to case, as Windows treats DLL names.
            if (lstrcmpiA(dll, "KERNEL32.dll") != 0 && lstrcmpiA(dll, "msvcrt.dll") != 0)
                failures.push_back(std::string("imports from ") + dll);
        }
    }
    if (image.Directory(IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress != 0)
        failures.push_back("has a TLS directory (callbacks would run on every thread)");
    return failures;
}

// QueryModule by name and by ordinal 1 is one function; nothing else can be found.
Failures CheckOrdinal(const Options &options) {
    Failures failures;
    Loaded loaded(options);
    if (!loaded.ok()) return {loaded.error()};
    const FARPROC by_name = GetProcAddress(loaded.handle(), "QueryModule");
    // MAKEINTRESOURCEA puts the number where the name pointer would go; GetProcAddress takes a
    // value that fits in the low word as an ordinal.
    const FARPROC by_ordinal = GetProcAddress(loaded.handle(), MAKEINTRESOURCEA(1));
    if (by_name == nullptr) failures.push_back("QueryModule not found by name");
    if (by_ordinal == nullptr) failures.push_back("nothing at ordinal 1");
    if (by_name != by_ordinal) failures.push_back("ordinal 1 is not QueryModule");
    if (GetProcAddress(loaded.handle(), MAKEINTRESOURCEA(2)) != nullptr)
        failures.push_back("something is exported at ordinal 2");
    // Plain names of internal functions, and the decorated forms that 32-bit calling conventions
    // give to symbols.
    for (const char *hidden : {"PrepareModule", "RenderFrame", "AcknowledgeCall", "LagOffset",
                               "DllMain", "_QueryModule", "QueryModule@0", "_DllMain@12"})
        if (GetProcAddress(loaded.handle(), hidden) != nullptr)
            failures.push_back(std::string("exports ") + hidden);
    // Both addresses are called below, so neither may be null.
    if (by_name != nullptr && by_ordinal != nullptr) {
        const uint32_t a = Word(reinterpret_cast<QueryModuleEntry>(reinterpret_cast<void (*)()>(by_name))());
        const uint32_t b = Word(reinterpret_cast<QueryModuleEntry>(reinterpret_cast<void (*)()>(by_ordinal))());
        if (a != b || a != Word(loaded.record()))
            failures.push_back("QueryModule by name and by ordinal return different records");
    }
    return failures;
}

// The ten words of the record, on the first and on repeated calls.
Failures CheckRecord(const Options &options) {
    Failures failures;
    Loaded loaded(options);
    if (!loaded.ok()) return {loaded.error()};
    CheckRecordWords(loaded.record(), loaded.image(), &failures);
    // The load made the first call, so these four are numbered 2 to 5 in the message.
    for (int i = 0; i < 4; ++i) {
        const uint32_t again = Word(loaded.query()());
        if (again != Word(loaded.record())) {
            failures.push_back("QueryModule returned another address on call " +
                               std::to_string(i + 2));
            break;
        }
    }
    // Checked again because a repeated call could return the same address and yet have changed the
    // words behind it.
    CheckRecordWords(loaded.record(), loaded.image(), &failures);
    return failures;
}

// Loads the module anew for each run, so the frames do not build on what an earlier run drew. A
// null precision leaves the host's control word alone. Load errors and the run's own problems go
// to failures, so callers need not look at run.problems.
DigestRun DrawFresh(const Options &options, const Precision *precision, Failures *failures) {
    Loaded loaded(options);
    if (!loaded.ok()) {
        failures->push_back(loaded.error());
        return {};
    }
    DigestRun run;
    if (precision != nullptr) {
        // Covers the calls into the module only: the load came before it, and the control word is
        // back before the problems are copied.
        PrecisionScope scope(*precision);
        run = corvantile::check::DigestFrames(Through(loaded.record()));
    } else {
        run = corvantile::check::DigestFrames(Through(loaded.record()));
    }
    for (const std::string &p : run.problems) failures->push_back(p);
    return run;
}

// The frames do not depend on the x87 precision control the host leaves set.
Failures CheckX87(const Options &options) {
    Failures failures;
    double thirds[3];
    for (int i = 0; i < 3; ++i) {
        PrecisionScope scope(kPrecisions[i]);
        thirds[i] = X87OneThird();
    }
    // Guards against an empty pass: where the control word is ignored, three equal runs would
    // prove nothing about precision.
    if (thirds[0] == thirds[1])
        failures.push_back("setting the x87 precision control has no effect here");

    std::vector<Observation> first;
    for (const Precision &p : kPrecisions) {
        const DigestRun run = DrawFresh(options, &p, &failures);
        // p refers into kPrecisions itself, so comparing addresses picks out the first, 24-bit
        // run. The later two are compared with it, which needs no reference file.
        if (&p == &kPrecisions[0]) {
            first = run.observations;
        } else {
            for (const std::string &d : corvantile::check::CompareObservations(first,
                                                                             run.observations))
                failures.push_back(std::string(p.name) + " against 24-bit: " + d);
        }
        if (options.has_reference)
            CompareWithReference(options, run.observations, std::string(p.name) + " precision",
                                 &failures);
    }
    return failures;
}

// Every frame equals the native module's.
Failures CheckDigests(const Options &options) {
    // A missing reference counts as a failure, not a skip, so a run of all the checks without
    // --reference ends with status 1.
    if (!options.has_reference) return {"needs the native digests (--reference FILE)"};
    Failures failures;
    const DigestRun run = DrawFresh(options, nullptr, &failures);
    // Printed before the comparison, so the digests are on stdout even when they differ.
    std::fputs(corvantile::check::FormatObservations(run.observations).c_str(), stdout);
    CompareWithReference(options, run.observations, "frames", &failures);
    return failures;
}

// 200 loads and unloads in one process: each load starts from zero state, keeps the record and
// draws the same frames; each unload really unmaps the module.
Failures CheckCycles(const Options &options) {
    if (!options.has_reference) return {"needs the native digests (--reference FILE)"};
    Failures failures;
    // Stops after the first cycle that fails, which keeps one fault from being reported 200 times.
    for (int cycle = 0; cycle < 200 && failures.empty(); ++cycle) {
        const std::string at = "cycle " + std::to_string(cycle + 1) + ": ";
        // Were the module still mapped, LoadLibrary would only raise its reference count and hand
        // back the old state, and the cycle would test nothing new. GetModuleHandleA takes no
        // reference, so asking does not keep the module loaded.
        if (GetModuleHandleA(options.file_name.c_str()) != nullptr) {
            failures.push_back(at + "the module is still loaded before LoadLibrary");
            break;
        }
        Loaded loaded(options);
        if (!loaded.ok()) {
            failures.push_back(at + loaded.error());
            break;
        }
        Failures found;
        CheckRecordWords(loaded.record(), loaded.image(), &found);
        // Takes the precisions in turn: cycles 1, 4, 7 run at 24 bits, 2, 5, 8 at 53 and 3, 6, 9
        // at 64. All are held to the same reference.
        const Precision &precision = kPrecisions[cycle % 3];
        DigestRun run;
        {
            PrecisionScope scope(precision);
            run = corvantile::check::DigestFrames(Through(loaded.record()));
        }
        for (const std::string &p : run.problems) found.push_back(p);
        CompareWithReference(options, run.observations, std::string(precision.name), &found);
        // Unloaded by hand because the next test must run while loaded is still in scope. By now
        // the frames are reduced to observations in run.
        loaded.Unload();
        if (GetModuleHandleA(options.file_name.c_str()) != nullptr)
            found.push_back("still loaded after FreeLibrary");
        // Gathered first and prefixed here, so every message names its cycle; a non-empty failures
        // then ends the loop.
        for (const std::string &f : found) failures.push_back(at + f);
    }
    return failures;
}

struct Check {
    const char *name;
    const char *summary;
    // An empty result means the check passed; otherwise each string is printed on its own line
    // under FAIL.
    Failures (*run)(const Options &);
};

// Usage, the lookup by name and the default selection all read this table, and its order is the
// order in which a full run goes.
const Check kChecks[] = {
    {"image", "export directory \"Corvantile.svp\", one export; imports; no TLS", CheckImage},
    {"ordinal", "QueryModule by name is ordinal 1; nothing else exported", CheckOrdinal},
    {"record", "the record's ten words, on repeated QueryModule calls", CheckRecord},
    {"x87", "identical frames at x87 precision 24, 53 and 64 bits", CheckX87},
    {"digests", "every frame equals the native module's", CheckDigests},
    {"cycles", "200 loads and unloads, record and frames each time", CheckCycles},
};

void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: win32_loader_check [--reference FILE] MODULE [CHECK...]\n"
                 "\n"
                 "Loads the Windows module MODULE with LoadLibrary as a player does and runs the\n"
                 "checks named (all by default). FILE holds the native module's frame digests\n"
                 "(frame_digests MODULE -o FILE); the digests and cycles checks need it.\n"
                 "\n"
                 "checks:\n");
    for (const Check &c : kChecks) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n"
                 "Exit status: 0 every check passed, 1 a check failed, 2 bad arguments.\n");
}

// On failure fills error, with the path in it, and leaves has_reference as it was; main then stops
// with status 2.
bool ReadReference(const std::string &path, Options *options, std::string *error) {
    // Binary mode, so that the Windows runtime does not translate line endings and the parser gets
    // the bytes as they stand.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!corvantile::check::ParseObservations(text.str(), &options->reference, error)) {
        *error = path + ": " + *error;
        return false;
    }
    options->has_reference = true;
    return true;
}

}  // namespace

// Arguments are read from left to right, and the first bad one ends the program with status 2
// before any module is loaded. The first argument that is not an option is the module and later
// ones are checks, so options may stand between them.
int main(int argc, char **argv) {
    Options options;
    std::vector<const Check *> selected;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        }
        if (arg == "--reference" && i + 1 < argc) {
            std::string error;
            if (!ReadReference(argv[++i], &options, &error)) {
                std::fprintf(stderr, "win32_loader_check: %s\n", error.c_str());
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "win32_loader_check: unknown option '%s' (try --help)\n",
                         arg.c_str());
            return 2;
        } else if (options.module.empty()) {
            options.module = arg;
        } else {
            const Check *found = nullptr;
            for (const Check &c : kChecks)
                if (arg == c.name) found = &c;
            if (found == nullptr) {
                std::fprintf(stderr, "win32_loader_check: unknown check '%s' (try --help)\n",
                             arg.c_str());
                return 2;
            }
            // Kept in the order given, and a check named twice runs twice.
            selected.push_back(found);
        }
    }
    if (options.module.empty()) {
        Usage(stderr);
        return 2;
    }
    // LoadLibrary wants backslashes in a path; with one, it loads exactly that file.
    for (char &c : options.module)
        if (c == '/') c = '\\';
    // A bare name would send LoadLibrary along its search path, so it is tied to the current
    // directory: "Corvantile.svp" becomes ".\Corvantile.svp".
    if (options.module.find('\\') == std::string::npos) options.module = ".\\" + options.module;
    // rfind always finds a backslash here, thanks to the line above. "build\Corvantile.svp" gives
    // "Corvantile.svp".
    options.file_name = options.module.substr(options.module.rfind('\\') + 1);
    if (selected.empty())
        for (const Check &c : kChecks) selected.push_back(&c);

    int passed = 0, failed = 0;
    for (const Check *c : selected) {
        const Failures failures = c->run(options);
        if (failures.empty()) {
            std::printf("PASS %s: %s\n", c->name, c->summary);
            ++passed;
        } else {
            std::printf("FAIL %s: %s\n", c->name, c->summary);
            for (const std::string &f : failures) std::printf("     %s\n", f.c_str());
            ++failed;
        }
        // The checks run module code in this process; flushing after each keeps the results so far
        // if a later one crashes.
        std::fflush(stdout);
    }
    std::printf("win32_loader_check: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
