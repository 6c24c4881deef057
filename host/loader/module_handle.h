// The module handle: the one way every host, the validator, the tests and the benchmarks open a
// module of this interface. Opening loads the library, finds QueryModule by name, applies the
// record rule of the interface header and prepares the module once; closing unloads it.
#ifndef CORVANTILE_HOST_MODULE_HANDLE_H
#define CORVANTILE_HOST_MODULE_HANDLE_H

#include <functional>
#include <string>

#include "corvantile/module_abi.h"

namespace corvantile::host {

// The steps of opening a module, in order.
enum class ModuleStep {
    kLoad,     // the file checked, the library opened and QueryModule found by name
    kQuery,    // QueryModule called once and the record checked by CorvantileCheckRecord
    kPrepare,  // the record's prepare entry called once
};

struct OpenOptions {
    ModuleStep last = ModuleStep::kPrepare;  // the last step Open takes
    // False: a record the rule refuses is kept, for whoever reports on it (info, the record
    // check); a null record is refused all the same.
    bool record_rule = true;
    // Told before each step is taken, so that a crash in the module lands on its step; after a
    // failed Open, the last step told is the one that failed.
    std::function<void(ModuleStep)> on_step;
};

class ModuleHandle {
  public:
    ModuleHandle() = default;
    ~ModuleHandle() { Close(); }
    ModuleHandle(const ModuleHandle &) = delete;
    ModuleHandle &operator=(const ModuleHandle &) = delete;
    ModuleHandle(ModuleHandle &&other) noexcept { *this = std::move(other); }
    ModuleHandle &operator=(ModuleHandle &&other) noexcept;

    // Opens the module at path, taking the steps up to options.last; whatever was open is
    // closed first. False with a one-line reason naming path in *error, and nothing left loaded.
    bool Open(const std::string &path, std::string *error, const OpenOptions &options = {});
    // Unloads the module; safe when nothing is open.
    void Close();

    bool is_open() const { return library_ != nullptr; }
    const std::string &path() const { return path_; }
    void *library() const { return library_; }
    QueryModuleEntry query() const { return query_; }
    // What QueryModule returned, from the kQuery step on; null before it.
    ModuleRecord *record() const { return record_; }
    // Another export of the module; null when it has none or nothing is open.
    void *Symbol(const char *name) const;

  private:
    std::string path_;
    void *library_ = nullptr;
    QueryModuleEntry query_ = nullptr;
    ModuleRecord *record_ = nullptr;
};

// The record rule's verdict in words, for a record QueryModule returned: empty when every host
// drives it.
std::string RecordProblem(const ModuleRecord &record);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_MODULE_HANDLE_H
