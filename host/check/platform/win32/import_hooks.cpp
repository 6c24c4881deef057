// Counting on Windows: a module reaches the system's heap, file, lock and sleep functions
// through its import address table. The real-time check rewrites the module's entries for the
// watched functions to counting stand-ins that forward to the originals. It sees every such
// call the module makes itself, directly or through a statically linked C++ runtime; it does
// not see calls from inside other DLLs the module loads, functions found with GetProcAddress,
// or delay-loaded imports. A module that imports none of them (Corvantile.svp imports nothing
// at all) cannot make such a call except through the system-call instruction itself.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- counting the calls render makes: import-table hooks ----

namespace {

// The watched functions, one row each: (id, the imported name, category, the library that
// defines it). The enum, the table and the stand-ins' names (Hook<id>) all come from this one
// list, so a row cannot be counted under another's name.
// clang-format off
#define CORVANTILE_WATCHED_FUNCTIONS(X) \
    X(HeapAlloc, "HeapAlloc", heap, "kernel32.dll") \
    X(HeapReAlloc, "HeapReAlloc", heap, "kernel32.dll") \
    X(HeapFree, "HeapFree", heap, "kernel32.dll") \
    X(LocalAlloc, "LocalAlloc", heap, "kernel32.dll") \
    X(LocalFree, "LocalFree", heap, "kernel32.dll") \
    X(GlobalAlloc, "GlobalAlloc", heap, "kernel32.dll") \
    X(GlobalFree, "GlobalFree", heap, "kernel32.dll") \
    X(VirtualAlloc, "VirtualAlloc", heap, "kernel32.dll") \
    X(VirtualFree, "VirtualFree", heap, "kernel32.dll") \
    X(Malloc, "malloc", heap, "msvcrt.dll") \
    X(Calloc, "calloc", heap, "msvcrt.dll") \
    X(Realloc, "realloc", heap, "msvcrt.dll") \
    X(Free, "free", heap, "msvcrt.dll") \
    X(AlignedMalloc, "_aligned_malloc", heap, "msvcrt.dll") \
    X(AlignedFree, "_aligned_free", heap, "msvcrt.dll") \
    X(CreateFileA, "CreateFileA", file, "kernel32.dll") \
    X(CreateFileW, "CreateFileW", file, "kernel32.dll") \
    X(ReadFile, "ReadFile", file, "kernel32.dll") \
    X(WriteFile, "WriteFile", file, "kernel32.dll") \
    X(Fopen, "fopen", file, "msvcrt.dll") \
    X(Wfopen, "_wfopen", file, "msvcrt.dll") \
    X(Open, "_open", file, "msvcrt.dll") \
    X(Fread, "fread", file, "msvcrt.dll") \
    X(Fwrite, "fwrite", file, "msvcrt.dll") \
    X(Fputs, "fputs", file, "msvcrt.dll") \
    X(Puts, "puts", file, "msvcrt.dll") \
    X(Printf, "printf", file, "msvcrt.dll") \
    X(Fprintf, "fprintf", file, "msvcrt.dll") \
    X(EnterCriticalSection, "EnterCriticalSection", lock, "kernel32.dll") \
    X(WaitForSingleObject, "WaitForSingleObject", lock, "kernel32.dll") \
    X(WaitForSingleObjectEx, "WaitForSingleObjectEx", lock, "kernel32.dll") \
    X(WaitForMultipleObjects, "WaitForMultipleObjects", lock, "kernel32.dll") \
    X(AcquireSRWLockExclusive, "AcquireSRWLockExclusive", lock, "kernel32.dll") \
    X(AcquireSRWLockShared, "AcquireSRWLockShared", lock, "kernel32.dll") \
    X(Sleep, "Sleep", sleep, "kernel32.dll") \
    X(SleepEx, "SleepEx", sleep, "kernel32.dll") \
    X(SwitchToThread, "SwitchToThread", sleep, "kernel32.dll")
// clang-format on

enum Watched {
// Each row becomes a constant, starting with kHeapAlloc as 0, so kWatchedCount ends up as the
// number of rows, 37. The constants index g_watched, which expands the same list and therefore has
// the same order.
#define CORVANTILE_KIND(id, name, category, library) k##id,
    CORVANTILE_WATCHED_FUNCTIONS(CORVANTILE_KIND)
#undef CORVANTILE_KIND
        kWatchedCount
};

struct WatchedFunction {
    const char *name;
    const char *category;
    const char *library;  // where the stand-in finds the original when the module has none
    void *hook;
    void *real;
    volatile LONG count;
};

extern WatchedFunction g_watched[kWatchedCount];
// Id of the one thread whose calls count, or 0 while counting is off; Windows gives no thread the
// id 0.
volatile DWORD g_counting_thread = 0;
void *g_vprintf = nullptr;
void *g_vfprintf = nullptr;

inline void Count(int kind) {
    if (g_counting_thread != 0 && GetCurrentThreadId() == g_counting_thread)
        InterlockedIncrement(&g_watched[kind].count);
}

// F must be the original's exact function type, calling convention included, because the row keeps
// only a bare pointer. A wrong F would compile and then pass the arguments wrongly. The decltype
// forms take the type from the Windows headers; the C runtime ones are spelled out with __cdecl.
template <typename F>
F Real(int kind) {
    return reinterpret_cast<F>(g_watched[kind].real);
}

LPVOID WINAPI HookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    Count(kHeapAlloc);
    return Real<decltype(&HeapAlloc)>(kHeapAlloc)(heap, flags, bytes);
}
LPVOID WINAPI HookHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    Count(kHeapReAlloc);
    return Real<decltype(&HeapReAlloc)>(kHeapReAlloc)(heap, flags, block, bytes);
}
BOOL WINAPI HookHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    Count(kHeapFree);
    return Real<decltype(&HeapFree)>(kHeapFree)(heap, flags, block);
}
HLOCAL WINAPI HookLocalAlloc(UINT flags, SIZE_T bytes) {
    Count(kLocalAlloc);
    return Real<decltype(&LocalAlloc)>(kLocalAlloc)(flags, bytes);
}
HLOCAL WINAPI HookLocalFree(HLOCAL block) {
    Count(kLocalFree);
    return Real<decltype(&LocalFree)>(kLocalFree)(block);
}
HGLOBAL WINAPI HookGlobalAlloc(UINT flags, SIZE_T bytes) {
    Count(kGlobalAlloc);
    return Real<decltype(&GlobalAlloc)>(kGlobalAlloc)(flags, bytes);
}
HGLOBAL WINAPI HookGlobalFree(HGLOBAL block) {
    Count(kGlobalFree);
    return Real<decltype(&GlobalFree)>(kGlobalFree)(block);
}
// The type is not looked at, so reserving address space and committing pages count alike.
LPVOID WINAPI HookVirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
    Count(kVirtualAlloc);
    return Real<decltype(&VirtualAlloc)>(kVirtualAlloc)(address, bytes, type, protect);
}
BOOL WINAPI HookVirtualFree(LPVOID address, SIZE_T bytes, DWORD type) {
    Count(kVirtualFree);
    return Real<decltype(&VirtualFree)>(kVirtualFree)(address, bytes, type);
}
// real leads to the runtime the module was bound to, and that matters here: a block must go back
// to the runtime that allocated it, so malloc, realloc and free have to reach the same heap as
// before the patch.
void *__cdecl HookMalloc(size_t bytes) {
    Count(kMalloc);
    return Real<void *(__cdecl *)(size_t)>(kMalloc)(bytes);
}
void *__cdecl HookCalloc(size_t count, size_t bytes) {
    Count(kCalloc);
    return Real<void *(__cdecl *)(size_t, size_t)>(kCalloc)(count, bytes);
}
// One realloc is one count, even where the runtime allocates, copies and frees inside: those inner
// calls do not pass through the module's table.
void *__cdecl HookRealloc(void *block, size_t bytes) {
    Count(kRealloc);
    return Real<void *(__cdecl *)(void *, size_t)>(kRealloc)(block, bytes);
}
// A null block counts too, although freeing it does nothing; the tally is of calls, not of memory
// released.
void __cdecl HookFree(void *block) {
    Count(kFree);
    Real<void(__cdecl *)(void *)>(kFree)(block);
}
// The size comes first and the alignment second, the reverse of the standard aligned_alloc.
void *__cdecl HookAlignedMalloc(size_t bytes, size_t alignment) {
    Count(kAlignedMalloc);
    return Real<void *(__cdecl *)(size_t, size_t)>(kAlignedMalloc)(bytes, alignment);
}
void __cdecl HookAlignedFree(void *block) {
    Count(kAlignedFree);
    Real<void(__cdecl *)(void *)>(kAlignedFree)(block);
}
HANDLE WINAPI HookCreateFileA(LPCSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
    Count(kCreateFileA);
    return Real<decltype(&CreateFileA)>(kCreateFileA)(name, access, share, security, disposition,
                                                      flags, template_file);
}
HANDLE WINAPI HookCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
    Count(kCreateFileW);
    return Real<decltype(&CreateFileW)>(kCreateFileW)(name, access, share, security, disposition,
                                                      flags, template_file);
}
// The handle is not examined, so reading from a pipe or a console counts as file too.
BOOL WINAPI HookReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read,
                         LPOVERLAPPED overlapped) {
    Count(kReadFile);
    return Real<decltype(&ReadFile)>(kReadFile)(file, buffer, bytes, read, overlapped);
}
BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                          LPOVERLAPPED overlapped) {
    Count(kWriteFile);
    return Real<decltype(&WriteFile)>(kWriteFile)(file, buffer, bytes, written, overlapped);
}
FILE *__cdecl HookFopen(const char *name, const char *mode) {
    Count(kFopen);
    return Real<FILE *(__cdecl *)(const char *, const char *)>(kFopen)(name, mode);
}
FILE *__cdecl HookWfopen(const wchar_t *name, const wchar_t *mode) {
    Count(kWfopen);
    return Real<FILE *(__cdecl *)(const wchar_t *, const wchar_t *)>(kWfopen)(name, mode);
}
int __cdecl HookOpen(const char *name, int flags, ...) {
    Count(kOpen);
    va_list ap;
    va_start(ap, flags);
    const int mode = va_arg(ap, int);
    va_end(ap);
    return Real<int(__cdecl *)(const char *, int, int)>(kOpen)(name, flags, mode);
}
size_t __cdecl HookFread(void *buffer, size_t size, size_t count, FILE *stream) {
    Count(kFread);
    return Real<size_t(__cdecl *)(void *, size_t, size_t, FILE *)>(kFread)(buffer, size, count,
                                                                           stream);
}
size_t __cdecl HookFwrite(const void *buffer, size_t size, size_t count, FILE *stream) {
    Count(kFwrite);
    return Real<size_t(__cdecl *)(const void *, size_t, size_t, FILE *)>(kFwrite)(buffer, size,
                                                                                  count, stream);
}
int __cdecl HookFputs(const char *text, FILE *stream) {
    Count(kFputs);
    return Real<int(__cdecl *)(const char *, FILE *)>(kFputs)(text, stream);
}
int __cdecl HookPuts(const char *text) {
    Count(kPuts);
    return Real<int(__cdecl *)(const char *)>(kPuts)(text);
}
// The variadic ones go through msvcrt's own v-forms, so the formats mean what the module meant.
int __cdecl HookPrintf(const char *format, ...) {
    Count(kPrintf);
    va_list ap;
    va_start(ap, format);
    // printf itself cannot take a va_list, so the arguments travel on through vprintf, whose
    // result is the one printf would give.
    const int n = reinterpret_cast<int(__cdecl *)(const char *, va_list)>(g_vprintf)(format, ap);
    va_end(ap);
    return n;
}
int __cdecl HookFprintf(FILE *stream, const char *format, ...) {
    Count(kFprintf);
    va_list ap;
    va_start(ap, format);
    const int n = reinterpret_cast<int(__cdecl *)(FILE *, const char *, va_list)>(g_vfprintf)(
        stream, format, ap);
    va_end(ap);
    return n;
}
// Entering a free section counts as much as waiting for a held one; the tally shows that a lock
// was used, not that it blocked.
void WINAPI HookEnterCriticalSection(LPCRITICAL_SECTION section) {
    Count(kEnterCriticalSection);
    Real<decltype(&EnterCriticalSection)>(kEnterCriticalSection)(section);
}
// The object may be an event or a thread as well as a mutex, and a timeout of 0 only polls; each
// such call counts as lock.
DWORD WINAPI HookWaitForSingleObject(HANDLE object, DWORD ms) {
    Count(kWaitForSingleObject);
    return Real<decltype(&WaitForSingleObject)>(kWaitForSingleObject)(object, ms);
}
DWORD WINAPI HookWaitForSingleObjectEx(HANDLE object, DWORD ms, BOOL alertable) {
    Count(kWaitForSingleObjectEx);
    return Real<decltype(&WaitForSingleObjectEx)>(kWaitForSingleObjectEx)(object, ms, alertable);
}
// One call is one count, however many objects it waits for.
DWORD WINAPI HookWaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL all, DWORD ms) {
    Count(kWaitForMultipleObjects);
    return Real<decltype(&WaitForMultipleObjects)>(kWaitForMultipleObjects)(count, objects, all,
                                                                            ms);
}
void WINAPI HookAcquireSRWLockExclusive(PSRWLOCK lock) {
    Count(kAcquireSRWLockExclusive);
    Real<void(WINAPI *)(PSRWLOCK)>(kAcquireSRWLockExclusive)(lock);
}
void WINAPI HookAcquireSRWLockShared(PSRWLOCK lock) {
    Count(kAcquireSRWLockShared);
    Real<void(WINAPI *)(PSRWLOCK)>(kAcquireSRWLockShared)(lock);
}
// Sleep(0), which only gives up the rest of the time slice, counts like a long sleep;
// CallCounterSelfTest relies on that.
void WINAPI HookSleep(DWORD ms) {
    Count(kSleep);
    Real<decltype(&Sleep)>(kSleep)(ms);
}
DWORD WINAPI HookSleepEx(DWORD ms, BOOL alertable) {
    Count(kSleepEx);
    return Real<decltype(&SleepEx)>(kSleepEx)(ms, alertable);
}
// Counts even when it returns FALSE because no other thread was ready to run.
BOOL WINAPI HookSwitchToThread() {
    Count(kSwitchToThread);
    return Real<decltype(&SwitchToThread)>(kSwitchToThread)();
}

template <typename F>
void *Address(F function) {
    return reinterpret_cast<void *>(function);
}

// The row for Sleep expands to {"Sleep", "sleep", "kernel32.dll", Address(HookSleep), nullptr, 0}.
// A new row in the list therefore needs a function named Hook<id>, or this does not compile.
WatchedFunction g_watched[kWatchedCount] = {
#define CORVANTILE_ROW(id, name, category, library) \
    {name, #category, library, Address(Hook##id), nullptr, 0},
    CORVANTILE_WATCHED_FUNCTIONS(CORVANTILE_ROW)
#undef CORVANTILE_ROW
};

// The system's own definitions, for stand-ins the module's import table does not supply.
void ResolveDefaults() {
    // Rows with an original from the module keep it. This has to run after the import scan: filled
    // in earlier, a real from here could differ from the address in the module's slot, and the
    // scan would then leave that slot unhooked.
    for (WatchedFunction &w : g_watched)
        if (w.real == nullptr)
            if (HMODULE library = GetModuleHandleA(w.library))
                w.real = reinterpret_cast<void *>(GetProcAddress(library, w.name));
    if (HMODULE msvcrt = LoadLibraryA("msvcrt.dll")) {
        g_vprintf = reinterpret_cast<void *>(GetProcAddress(msvcrt, "vprintf"));
        g_vfprintf = reinterpret_cast<void *>(GetProcAddress(msvcrt, "vfprintf"));
    }
}

// Import tables may be read-only once the module is loaded, so the page is made writable for the
// one store and then given back its old protection. False means that the slot was not changed.
bool PatchSlot(void **slot, void *value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = value;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
    return true;
}

// Slots that PrepareCallCounting has rewritten. CallCounterSelfTest reads them again, so the
// module must still be loaded then.
std::vector<void **> g_patched;

}  // namespace

bool PrepareCallCounting(void *library, std::string *method, std::string *error) {
    auto *base = static_cast<uint8_t *>(library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        *error = "the module's image has no DOS header";
        return false;
    }
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) {
        *error = "the module's image has no NT headers";
        return false;
    }
    // Before any patching: the originals come from the module's table.
    std::string hooked, unhooked;
    // imports includes entries by ordinal; hooked_count has only the slots rewritten.
    int imports = 0, hooked_count = 0;
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress != 0 && directory.Size != 0) {
        // One descriptor for each DLL imported from, ended by one whose Name is 0.
        for (auto *desc =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
             desc->Name != 0; ++desc) {
            // Without the name table there is nothing to tell the entries apart by.
            if (desc->OriginalFirstThunk == 0) continue;
            // Two parallel arrays: entry i of names says which function was asked for, and entry i
            // of slots holds the address the loader found for it. The module calls through slots,
            // so that is the one to rewrite.
            const auto *names =
                reinterpret_cast<const IMAGE_THUNK_DATA *>(base + desc->OriginalFirstThunk);
            auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + desc->FirstThunk);
            for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
                ++imports;
                // An import by ordinal carries a number and no name, so it cannot be matched and
                // adds only to the total.
                if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
                const auto *by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(
                    base + names[i].u1.AddressOfData);
                const char *name = reinterpret_cast<const char *>(by_name->Name);
                for (WatchedFunction &w : g_watched) {
                    // Matched on the function's name alone, not on its DLL, so malloc from another
                    // runtime than msvcrt also finds the Malloc row.
                    if (std::strcmp(w.name, name) != 0) continue;
                    void **slot = reinterpret_cast<void **>(&slots[i].u1.Function);
                    void *original = *slot;
                    // Two libraries' functions of one name: forwarding both to one would mix,
                    // say, two heaps. The second stays as it is and is named as not counted.
                    if (w.real != nullptr && w.real != original) {
                        // With malloc imported from two runtimes, the first address becomes real
                        // and the second slot ends here. Two slots holding the same address are
                        // both rewritten and share one counter.
                        unhooked += (unhooked.empty() ? "" : ", ") + std::string(name);
                        break;
                    }
                    w.real = original;
                    if (!PatchSlot(slot, w.hook)) {
                        *error = std::string("cannot rewrite the module's import of ") + name;
                        return false;
                    }
                    g_patched.push_back(slot);
                    hooked += (hooked.empty() ? "" : ", ") + std::string(name);
                    ++hooked_count;
                    break;
                }
            }
        }
    }
    // Fills the rows the module does not import; CallCounterSelfTest needs the original of Sleep
    // even if the module has no use for it.
    ResolveDefaults();
    char summary[160];
    // For a module with 52 imports, of which HeapAlloc and Sleep are watched, method ends as "37
    // heap, file, lock and sleep functions watched in the module's import table of 52 entries;
    // counting HeapAlloc, Sleep".
    std::snprintf(summary, sizeof summary,
                  "%d heap, file, lock and sleep functions watched in the "
                  "module's import table of %d entries",
                  static_cast<int>(kWatchedCount), imports);
    *method = summary;
    *method += hooked_count > 0 ? "; counting " + hooked : std::string("; it imports none of them");
    if (!unhooked.empty()) *method += "; not counted: " + unhooked;
    return true;
}

bool CallCounterSelfTest(std::string *error) {
    for (void **slot : g_patched) {
        bool ours = false;
        for (const WatchedFunction &w : g_watched) ours = ours || *slot == w.hook;
        if (!ours) {
            *error = "a rewritten import-table entry of the module does not lead to its counter";
            return false;
        }
    }
    BeginCountingCalls();
    // Called through the row's own pointer because PrepareCallCounting rewrites only the module's
    // imports: a plain Sleep(0) here would go straight to the system and not be counted.
    reinterpret_cast<void(WINAPI *)(DWORD)>(g_watched[kSleep].hook)(0);
    const std::vector<CountedCall> calls = EndCountingCalls();
    if (calls.size() != 1 || calls[0].name != "Sleep" || calls[0].count != 1) {
        *error = "the call counter did not see a Sleep call made to test it";
        return false;
    }
    return true;
}

// Must be called on the thread to be measured, since it records the caller's id. There is one set
// of counters, so a second call from another thread clears them and takes the counting over.
void BeginCountingCalls() {
    for (WatchedFunction &w : g_watched) InterlockedExchange(&w.count, 0);
    g_counting_thread = GetCurrentThreadId();
}

std::vector<CountedCall> EndCountingCalls() {
    // Switched off before the vector is built, so that nothing done here can enter the tally.
    g_counting_thread = 0;
    std::vector<CountedCall> calls;
    // Entries come in table order, without the functions that were not called: two HeapAlloc calls
    // and one Sleep give HeapAlloc with 2, then Sleep with 1. An empty result means no counted
    // call. The counters keep their values until the next BeginCountingCalls.
    for (const WatchedFunction &w : g_watched)
        if (w.count > 0)
            calls.push_back(CountedCall{w.name, w.category, static_cast<unsigned long>(w.count)});
    return calls;
}

}  // namespace corvantile::host::check
