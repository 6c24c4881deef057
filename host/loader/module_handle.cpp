/*
 * Owns one loaded module library and the pointers obtained from it. Open goes through load, query
 * and prepare in that order, announces each step before taking it and stops after the one named in
 * options.last. Any failure closes the library again, so a handle is either open as far as asked
 * or empty.
 */
#include "host/loader/module_handle.h"

#include <utility>

#include "host/loader/module_loader.h"

namespace corvantile::host {

// The handle's own library is closed before the other's is taken over, and the source is left with
// nulls so that the library is closed by one handle only. Without the self check, Close would drop
// the very library being moved.
ModuleHandle &ModuleHandle::operator=(ModuleHandle &&other) noexcept {
    if (this != &other) {
        Close();
        path_ = std::move(other.path_);
        library_ = std::exchange(other.library_, nullptr);
        query_ = std::exchange(other.query_, nullptr);
        record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
}

bool ModuleHandle::Open(const std::string &path, std::string *error, const OpenOptions &options) {
    Close();
    // Called before the step's code runs, so a caller that marks the step has it in place if the
    // module faults there.
    auto step = [&](ModuleStep s) {
        if (options.on_step) options.on_step(s);
    };
    auto fail = [&](const std::string &why) {
        *error = why;
        Close();
        return false;
    };
    step(ModuleStep::kLoad);
    std::string why;
    library_ = OpenLibrary(path, &why);
    if (library_ == nullptr) return fail("cannot load " + path + ": " + why);
    path_ = path;
    query_ = reinterpret_cast<QueryModuleEntry>(LibrarySymbol(library_, CORVANTILE_QUERY_SYMBOL));
    if (query_ == nullptr) return fail(path + " is not a module: it does not export QueryModule");
    // Even a load-only open has checked the export by now, but has run no QueryModule.
    if (options.last == ModuleStep::kLoad) return true;

    step(ModuleStep::kQuery);
    record_ = query_();
    if (record_ == nullptr) return fail(path + ": QueryModule returned no record");
    if (options.record_rule) {
        if (const std::string problem = RecordProblem(*record_); !problem.empty())
            return fail(path + ": " + problem);
    }
    if (options.last == ModuleStep::kQuery) return true;

    // Even without the rule, only a record of this interface is prepared.
    if (const std::string problem = RecordProblem(*record_); !problem.empty())
        return fail(path + ": " + problem);
    step(ModuleStep::kPrepare);
    record_->prepare();
    return true;
}

// The query and record pointers mean nothing once the library is closed, so they are cleared with
// it; a second call finds a null library and closes nothing.
void ModuleHandle::Close() {
    if (library_ != nullptr) CloseLibrary(library_);
    path_.clear();
    library_ = nullptr;
    query_ = nullptr;
    record_ = nullptr;
}

void *ModuleHandle::Symbol(const char *name) const {
    return library_ != nullptr ? LibrarySymbol(library_, name) : nullptr;
}

// An empty string means usable. Otherwise the text shows what was found, such as "(version 3, a
// prepare entry, no render entry)".
std::string RecordProblem(const ModuleRecord &record) {
    if (CorvantileCheckRecord(&record) == CORVANTILE_RECORD_USABLE) return "";
    return "the module's record is not one of this interface (version " +
           std::to_string(record.version) + ", " + (record.prepare ? "a" : "no") +
           " prepare entry, " + (record.render ? "a" : "no") + " render entry)";
}

}  // namespace corvantile::host
