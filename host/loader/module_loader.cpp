/*
 * Each platform branch supplies the same four primitives, passing the system's module handle
 * around as a plain void pointer that the caller must hand back to CloseLibrary. On Windows a
 * failed load is turned into text through the system's error code. Elsewhere OpenLibrary first has
 * ElfCutShort measure the file's headers against its size, and goes on to dlopen only when that
 * returns an empty reason.
 */
#include "host/loader/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>
#endif

namespace corvantile::host {

#if defined(_WIN32)
// FormatMessageA returns 0 when it has no text for the code, which leaves the message empty and
// gives "system error (error N)".
std::string SystemMessage(unsigned long code) {
    char text[512] = {0};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "system error";
    return message + " (error " + std::to_string(code) + ")";
}

void *OpenLibrary(const std::string &path, std::string *error) {
    // A bare name would send LoadLibrary through the system's search path.
    const std::string where = path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
    HMODULE library = LoadLibraryA(where.c_str());
    if (library == nullptr) *error = SystemMessage(GetLastError());
    return reinterpret_cast<void *>(library);
}

void CloseLibrary(void *library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

void *LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void *LibraryOrdinal(void *library, int ordinal) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library),
                                                   MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}
#else
namespace {

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, void *to, size_t size, uint64_t offset) {
    // pread may return fewer bytes than asked, so the loop carries on from where it stopped; an
    // error and the end of the file both give false.
    auto *bytes = static_cast<char *>(to);
    while (size > 0) {
        const ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

std::string PastTheEnd(const std::string &what, uint64_t end, uint64_t size) {
    return "the file is cut short: " + what + " ends at byte " + std::to_string(end) +
           ", past its end at byte " + std::to_string(size);
}

// An empty result means no cut was found or the headers could not be judged; either way dlopen has
// the last word.
template <typename Ehdr, typename Phdr>
std::string CutShort(int fd, uint64_t size) {
    Ehdr header;
    if (size < sizeof header) return PastTheEnd("its ELF header", sizeof header, size);
    if (!ReadAt(fd, &header, sizeof header, 0)) return "";
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(Phdr)) return "";  // dlopen says
    const uint64_t table = static_cast<uint64_t>(header.e_phnum) * sizeof(Phdr);
    // Comparing by subtraction avoids a sum that could wrap, and the first test keeps size -
    // e_phoff from going below zero. With size 1000, e_phoff 900 and two 56-byte entries, 112 >
    // 100, so the table is reported as ending at byte 1012.
    if (header.e_phoff > size || table > size - header.e_phoff)
        return PastTheEnd("its table of program headers", header.e_phoff + table, size);
    std::vector<Phdr> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), table, header.e_phoff)) return "";
    for (size_t i = 0; i < segments.size(); ++i) {
        const Phdr &p = segments[i];
        if (p.p_type != PT_LOAD) continue;
        // p_filesz counts, not p_memsz: memory beyond the file's bytes is zero-filled and needs
        // nothing from the file.
        if (p.p_offset > size || p.p_filesz > size - p.p_offset)
            return PastTheEnd("loadable segment " + std::to_string(i),
                              static_cast<uint64_t>(p.p_offset) + p.p_filesz, size);
    }
    return "";
}

}  // namespace

std::string ElfCutShort(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string why;
    struct stat st {};
    unsigned char ident[EI_NIDENT];
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, ident, sizeof ident, 0) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // CutShort reads header fields straight into native structs without swapping bytes, so
        // only a file of this machine's byte order can be measured.
        const bool ours = ident[EI_DATA] == ELFDATA2LSB;
#else
        const bool ours = ident[EI_DATA] == ELFDATA2MSB;
#endif
        const auto size = static_cast<uint64_t>(st.st_size);
        if (ours && ident[EI_CLASS] == ELFCLASS32) why = CutShort<Elf32_Ehdr, Elf32_Phdr>(fd, size);
        if (ours && ident[EI_CLASS] == ELFCLASS64) why = CutShort<Elf64_Ehdr, Elf64_Phdr>(fd, size);
    }
    close(fd);
    return why;
}

void *OpenLibrary(const std::string &path, std::string *error) {
    // A bare name would send dlopen searching the library path; a module is named by its path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    if (std::string why = ElfCutShort(where); !why.empty()) {
        *error = why;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the module's symbols from resolving references in libraries loaded later.
    void *library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message once read, so it is called a single time and the pointer
        // kept.
        const char *why = dlerror();
        *error = why != nullptr ? why : "cannot load " + path;
    }
    return library;
}

void CloseLibrary(void *library) {
    dlclose(library);
}

void *LibrarySymbol(void *library, const char *name) {
    return dlsym(library, name);
}

void *LibraryOrdinal(void *, int) {
    return nullptr;
}
#endif

}  // namespace corvantile::host
