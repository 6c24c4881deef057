// win32_loader_check: the Windows module as a player loads it. LoadLibrary by path, QueryModule
// by name and by ordinal 1, the record's ten words, and every entry called through the record
// the way a caller-cleans host calls it: arguments pushed by hand, the stack pointer at each of
// the four word alignments, the x87 precision control at 24, 53 or 64 bits. The frames are
// compared with the native Linux module's digests of the same inputs (frame_digests).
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

#include "host/loader/module_loader.h"
#include "plugin/module_record.h"
#include "tests/support/frame_digest.h"

#if !defined(__i386__)
#error "win32_loader_check calls the module's entries by hand on 32-bit x86"
#endif

// CallEntryAt(entry, args, count, offset, &drift): pushes args[count-1] .. args[0], calls entry
// with the stack pointer at offset (0, 4, 8 or 12) modulo 16, as a host built for a 4-byte
// aligned stack may, then stores in drift how far the entry moved the stack pointer beyond the
// return: 0 when it left the arguments to the caller, 4 x count when it removed them itself.
// Returns the entry's eax.
extern "C" __attribute__((naked, noinline)) uint32_t CallEntryAt(const void *, const uint32_t *,
                                                                 uint32_t, uint32_t, int32_t *) {
    asm(R"(
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  8(%ebp), %esi
    movl  12(%ebp), %edx
    movl  16(%ebp), %ebx
    movl  20(%ebp), %eax
    leal  (%eax,%ebx,4), %eax
    andl  $15, %eax
    andl  $-16, %esp
    subl  $16, %esp
    addl  %eax, %esp
    movl  %esp, %edi
    movl  %ebx, %ecx
1:  testl %ecx, %ecx
    jz    2f
    pushl -4(%edx,%ecx,4)
    decl  %ecx
    jmp   1b
2:  call  *%esi
    leal  (%esp,%ebx,4), %ecx
    subl  %edi, %ecx
    movl  24(%ebp), %edx
    movl  %ecx, (%edx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
}

namespace {

using corvantile::check::DigestRun;
using corvantile::check::EntryCalls;
using corvantile::check::Observation;
using Failures = std::vector<std::string>;

// ---- floating-point state ------------------------------------------------------------------

uint16_t ReadX87Control() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void WriteX87Control(uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

uint32_t ReadMxcsr() {
    uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}

// The x87 precision control (bits 8 and 9 of the control word) a host may leave set.
struct Precision {
    const char *name;
    uint16_t bits;
};
const Precision kPrecisions[] = {{"24-bit", 0x0000}, {"53-bit", 0x0200}, {"64-bit", 0x0300}};

// Sets one precision for as long as it lives, then puts the host's control word back.
class PrecisionScope {
  public:
    explicit PrecisionScope(const Precision &p) : saved_(ReadX87Control()) {
        WriteX87Control(static_cast<uint16_t>((saved_ & ~0x0300) | p.bits));
    }
    ~PrecisionScope() { WriteX87Control(saved_); }
    PrecisionScope(const PrecisionScope &) = delete;
    PrecisionScope &operator=(const PrecisionScope &) = delete;

  private:
    uint16_t saved_;
};

// 1/3 on the x87 unit, stored as a double: differs between 24 and 53 bits of precision, which
// shows the precision control really is in force.
double X87OneThird() {
    double result;
    const double one = 1.0, three = 3.0;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(result) : "m"(one), "m"(three));
    return result;
}

// ---- calling entries as a host does ---------------------------------------------------------

uint32_t Word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t Word(int32_t v) { return static_cast<uint32_t>(v); }

template <typename Entry>
const void *Address(Entry entry) {
    return reinterpret_cast<const void *>(entry);
}

// Calls entries by hand with a rotating stack alignment and keeps what went wrong: a stack not
// balanced for a caller that removes the arguments, or floating-point control state the entry
// did not leave as it found it.
class EntryCaller {
  public:
    uint32_t Call(const char *what, const void *entry, std::initializer_list<uint32_t> args) {
        const std::vector<uint32_t> words(args);
        const uint32_t offset = 4 * (calls_++ % 4);
        const uint16_t x87 = ReadX87Control();
        const uint32_t mxcsr = ReadMxcsr();
        int32_t drift = 0;
        const uint32_t result = CallEntryAt(entry, words.data(),
                                            static_cast<uint32_t>(words.size()), offset, &drift);
        if (drift != 0)
            Note(std::string(what) + " called with " + std::to_string(words.size()) +
                 " argument words removed " + std::to_string(drift) +
                 " bytes from the stack itself (the caller removes them)");
        if (ReadX87Control() != x87) Note(std::string(what) + " changed the x87 control word");
        if ((ReadMxcsr() & ~0x3Fu) != (mxcsr & ~0x3Fu))  // exception flags may be raised
            Note(std::string(what) + " changed the SSE control word");
        return result;
    }

    EntryCalls Through(const ModuleRecord *record) {
        EntryCalls calls;
        calls.prepare = [this, record] { return Call("prepare", Address(record->prepare), {}); };
        calls.render = [this, record](uint32_t *pixels, int32_t width, int32_t height,
                                      int32_t pitch, const SampleBlock *block) {
            return static_cast<int32_t>(Call("render", Address(record->render),
                                             {Word(pixels), Word(width), Word(height),
                                              Word(pitch), Word(block)}));
        };
        return calls;
    }

    void MoveProblemsTo(Failures *failures) {
        failures->insert(failures->end(), problems_.begin(), problems_.end());
        if (dropped_ != 0)
            failures->push_back("... and " + std::to_string(dropped_) + " more call problems");
        problems_.clear();
        dropped_ = 0;
    }

  private:
    void Note(const std::string &text) {
        if (problems_.size() < 8)
            problems_.push_back(text);
        else
            ++dropped_;
    }
    uint32_t calls_ = 0;
    std::vector<std::string> problems_;
    size_t dropped_ = 0;
};

// ---- the module as loaded -------------------------------------------------------------------

struct Image {
    const unsigned char *base = nullptr;
    size_t size = 0;
    bool Holds(const void *p, size_t bytes = 1) const {
        const auto *c = static_cast<const unsigned char *>(p);
        return c >= base && c <= base + size && bytes <= static_cast<size_t>(base + size - c);
    }
    const IMAGE_NT_HEADERS32 *Headers() const {
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        return reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY &Directory(int which) const {
        return Headers()->OptionalHeader.DataDirectory[which];
    }
};

Image ImageOf(const corvantile::host::LoadedModule &module) {
    Image image;
    image.base = static_cast<const unsigned char *>(module.handle);
    image.size = image.Headers()->OptionalHeader.SizeOfImage;
    return image;
}

struct Options {
    std::string module;  // as handed to LoadLibrary: backslashes
    std::string file_name;
    bool has_reference = false;
    std::vector<Observation> reference;
};

class Loaded {
  public:
    explicit Loaded(const Options &options) {
        ok_ = corvantile::host::LoadModule(options.module, &module_, &error_);
    }
    ~Loaded() { corvantile::host::UnloadModule(&module_); }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    const ModuleRecord *record() const { return module_.record; }
    QueryModuleEntry query() const { return module_.query; }
    HMODULE handle() const { return static_cast<HMODULE>(module_.handle); }
    Image image() const { return ImageOf(module_); }
    void Unload() { corvantile::host::UnloadModule(&module_); }

  private:
    corvantile::host::LoadedModule module_;
    std::string error_;
    bool ok_ = false;
};

// The ten words against the table: version 0, the display name inside the module, request
// mask 7, prepare and render set, one entry in all three auxiliary slots, two null words.
void CheckRecordWords(const ModuleRecord *record, const Image &image, Failures *failures) {
    if (!image.Holds(record, sizeof(ModuleRecord))) {
        failures->push_back("the record lies outside the module's image");
        return;
    }
    uint32_t w[10];
    std::memcpy(w, record, sizeof w);
    auto expect = [failures](bool ok, const std::string &text) {
        if (!ok) failures->push_back(text);
    };
    auto inside = [&image](uint32_t word) {
        return word != 0 && image.Holds(reinterpret_cast<const void *>(uintptr_t{word}));
    };
    expect(w[0] == 0, "version is " + std::to_string(w[0]) + ", not 0");
    const auto *name = reinterpret_cast<const char *>(uintptr_t{w[1]});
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
        const auto *dir =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(image.base + exports.VirtualAddress);
        const char *name = reinterpret_cast<const char *>(image.base + dir->Name);
        if (std::strcmp(name, "Corvantile.svp") != 0)
            failures.push_back(std::string("export directory names the module \"") + name + "\"");
        if (dir->Base != 1 || dir->NumberOfFunctions != 1 || dir->NumberOfNames != 1) {
            failures.push_back("expected one export at ordinal base 1, found " +
                               std::to_string(dir->NumberOfFunctions) + " functions, " +
                               std::to_string(dir->NumberOfNames) + " names, base " +
                               std::to_string(dir->Base));
        } else {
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
        for (const auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
                 image.base + imports.VirtualAddress);
             d->Name != 0; ++d) {
            const char *dll = reinterpret_cast<const char *>(image.base + d->Name);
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
    const FARPROC by_ordinal = GetProcAddress(loaded.handle(), MAKEINTRESOURCEA(1));
    if (by_name == nullptr) failures.push_back("QueryModule not found by name");
    if (by_ordinal == nullptr) failures.push_back("nothing at ordinal 1");
    if (by_name != by_ordinal) failures.push_back("ordinal 1 is not QueryModule");
    if (GetProcAddress(loaded.handle(), MAKEINTRESOURCEA(2)) != nullptr)
        failures.push_back("something is exported at ordinal 2");
    for (const char *hidden : {"PrepareModule", "RenderFrame", "AcknowledgeCall", "LagOffset",
                               "DllMain", "_QueryModule", "QueryModule@0", "_DllMain@12"})
        if (GetProcAddress(loaded.handle(), hidden) != nullptr)
            failures.push_back(std::string("exports ") + hidden);
    if (by_name != nullptr && by_ordinal != nullptr) {
        EntryCaller caller;
        const uint32_t a = caller.Call("QueryModule", Address(by_name), {});
        const uint32_t b = caller.Call("QueryModule by ordinal", Address(by_ordinal), {});
        if (a != b || a != Word(loaded.record()))
            failures.push_back("QueryModule by name and by ordinal return different records");
        caller.MoveProblemsTo(&failures);
    }
    return failures;
}

// The ten words of the record, on the first and on repeated calls.
Failures CheckRecord(const Options &options) {
    Failures failures;
    Loaded loaded(options);
    if (!loaded.ok()) return {loaded.error()};
    CheckRecordWords(loaded.record(), loaded.image(), &failures);
    EntryCaller caller;
    for (int i = 0; i < 4; ++i) {
        const uint32_t again = caller.Call("QueryModule", Address(loaded.query()), {});
        if (again != Word(loaded.record())) {
            failures.push_back("QueryModule returned another address on call " +
                               std::to_string(i + 2));
            break;
        }
    }
    CheckRecordWords(loaded.record(), loaded.image(), &failures);
    caller.MoveProblemsTo(&failures);
    return failures;
}

// A callee that removes its own argument, to show the stack check notices one.
int32_t __attribute__((stdcall)) RemovesItsArgument(int32_t) { return 1; }

// The auxiliary entries with 0, 1 and 3 arguments, each at every stack alignment.
Failures CheckAux(const Options &options) {
    Failures failures;
    {
        int32_t drift = 0;
        const uint32_t one = 7;
        CallEntryAt(Address(&RemovesItsArgument), &one, 1, 4, &drift);
        if (drift != 4)
            failures.push_back("the stack check cannot see an entry that removes its arguments");
    }
    Loaded loaded(options);
    if (!loaded.ok()) return {loaded.error()};
    const ModuleRecord *r = loaded.record();
    const char *slot_names[] = {"aux_entry_1", "aux_entry_2", "aux_entry_3"};
    const AuxEntry slots[] = {r->aux_entry_1, r->aux_entry_2, r->aux_entry_3};
    static int marker;
    EntryCaller caller;
    for (int s = 0; s < 3; ++s) {
        for (int alignment = 0; alignment < 4; ++alignment) {
            const uint32_t results[] = {
                caller.Call(slot_names[s], Address(slots[s]), {}),
                caller.Call(slot_names[s], Address(slots[s]), {Word(-5)}),
                caller.Call(slot_names[s], Address(slots[s]),
                            {Word(&marker), Word(9), 0x40040000u /* high word of 2.5 */}),
            };
            for (int n = 0; n < 3; ++n)
                if (results[n] != 1)
                    failures.push_back(std::string(slot_names[s]) + " returned " +
                                       std::to_string(results[n]) + " for argument list " +
                                       std::to_string(n));
        }
    }
    caller.MoveProblemsTo(&failures);
    CheckRecordWords(r, loaded.image(), &failures);
    return failures;
}

DigestRun DrawFresh(const Options &options, const Precision *precision, Failures *failures) {
    Loaded loaded(options);
    if (!loaded.ok()) {
        failures->push_back(loaded.error());
        return {};
    }
    EntryCaller caller;
    DigestRun run;
    if (precision != nullptr) {
        PrecisionScope scope(*precision);
        run = corvantile::check::DigestFrames(caller.Through(loaded.record()));
    } else {
        run = corvantile::check::DigestFrames(caller.Through(loaded.record()));
    }
    caller.MoveProblemsTo(failures);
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
    if (thirds[0] == thirds[1])
        failures.push_back("setting the x87 precision control has no effect here");

    std::vector<Observation> first;
    for (const Precision &p : kPrecisions) {
        const DigestRun run = DrawFresh(options, &p, &failures);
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
    if (!options.has_reference) return {"needs the native digests (--reference FILE)"};
    Failures failures;
    const DigestRun run = DrawFresh(options, nullptr, &failures);
    std::fputs(corvantile::check::FormatObservations(run.observations).c_str(), stdout);
    CompareWithReference(options, run.observations, "frames", &failures);
    return failures;
}

// 200 loads and unloads in one process: each load starts from zero state, keeps the record and
// draws the same frames; each unload really unmaps the module.
Failures CheckCycles(const Options &options) {
    if (!options.has_reference) return {"needs the native digests (--reference FILE)"};
    Failures failures;
    for (int cycle = 0; cycle < 200 && failures.empty(); ++cycle) {
        const std::string at = "cycle " + std::to_string(cycle + 1) + ": ";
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
        EntryCaller caller;
        const Precision &precision = kPrecisions[cycle % 3];
        DigestRun run;
        {
            PrecisionScope scope(precision);
            run = corvantile::check::DigestFrames(caller.Through(loaded.record()));
        }
        caller.MoveProblemsTo(&found);
        for (const std::string &p : run.problems) found.push_back(p);
        CompareWithReference(options, run.observations, std::string(precision.name), &found);
        loaded.Unload();
        if (GetModuleHandleA(options.file_name.c_str()) != nullptr)
            found.push_back("still loaded after FreeLibrary");
        for (const std::string &f : found) failures.push_back(at + f);
    }
    return failures;
}

struct Check {
    const char *name;
    const char *summary;
    Failures (*run)(const Options &);
};

const Check kChecks[] = {
    {"image", "export directory \"Corvantile.svp\", one export; imports; no TLS", CheckImage},
    {"ordinal", "QueryModule by name is ordinal 1; nothing else exported", CheckOrdinal},
    {"record", "the record's ten words, on repeated QueryModule calls", CheckRecord},
    {"aux", "auxiliary entries with 0, 1 and 3 arguments: 1, stack balanced", CheckAux},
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

bool ReadReference(const std::string &path, Options *options, std::string *error) {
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
    if (options.module.find('\\') == std::string::npos) options.module = ".\\" + options.module;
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
        std::fflush(stdout);
    }
    std::printf("win32_loader_check: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
