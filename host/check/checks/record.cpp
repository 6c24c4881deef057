// record: QueryModule and the record it returns, twice; the profile's record table.
#include <cstring>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

// Asks the module for its record twice and checks that address and contents stay the same, then
// tests the record against the rule hosts apply and, where the profile asks for it, against an
// expected table and the layout of the auxiliary entries. RecordWords flattens a record to ten
// integers, and EntryName names the word at the same index for messages, so the two must keep the
// same order. CheckRecord goes from general to specific and stops at the first failure. The text
// for the pass message is gathered on the way.
std::string EntryName(int index) {
    static const char *const names[] = {"version",    "name",        "request_mask", "prepare",
                                        "render",     "aux_entry_1", "aux_entry_2",  "aux_entry_3",
                                        "reserved_1", "reserved_2"};
    // The index is not checked here; it has to be 0 to 9, as in the loop of CheckRecord.
    return names[index];
}

// The ten words of a record as integers, for comparing two calls field by field.
void RecordWords(const ModuleRecord &r, uintptr_t words[10]) {
    words[0] = r.version;
    // Pointers are compared as addresses, so a name whose text changed in place would not count as
    // a changed word.
    words[1] = reinterpret_cast<uintptr_t>(r.name);
    words[2] = r.request_mask;
    words[3] = reinterpret_cast<uintptr_t>(r.prepare);
    words[4] = reinterpret_cast<uintptr_t>(r.render);
    words[5] = reinterpret_cast<uintptr_t>(r.aux_entry_1);
    words[6] = reinterpret_cast<uintptr_t>(r.aux_entry_2);
    words[7] = reinterpret_cast<uintptr_t>(r.aux_entry_3);
    words[8] = reinterpret_cast<uintptr_t>(r.reserved_1);
    words[9] = reinterpret_cast<uintptr_t>(r.reserved_2);
}

}  // namespace

void CheckRecord(const CheckContext &context, Reporter &reporter) {
    const Profile &profile = *context.profile;
    Module module;
    // Opening stops at the export stage, so that the QueryModule calls are made and judged here.
    if (!OpenModule(context, reporter, OpenStage::kExport, &module)) return;
    std::string where = "QueryModule exported by name";
    if (PlatformHasOrdinals()) {
        void *by_ordinal = LibraryOrdinal(module.library, 1);
        if (by_ordinal == nullptr) return reporter.Fail("nothing is exported at ordinal 1");
        // Both lookups must lead to the same function, or a host that goes by ordinal would call
        // something else.
        if (by_ordinal != reinterpret_cast<void *>(module.query))
            return reporter.Fail("ordinal 1 is not QueryModule, another export is");
        where += " and at ordinal 1";
    }
    reporter.Case("first QueryModule call");
    ModuleRecord *first = module.query();
    if (first == nullptr) return reporter.Fail("QueryModule returned a null record");
    uintptr_t words[10];
    // The words are copied before the second call. Both calls should return the same address, so a
    // record altered in place could not be noticed afterwards without this copy.
    RecordWords(*first, words);
    reporter.Case("second QueryModule call");
    ModuleRecord *second = module.query();
    if (second != first) return reporter.Fail("a second QueryModule call returned another address");
    uintptr_t again[10];
    RecordWords(*second, again);
    for (int i = 0; i < 10; ++i)
        if (words[i] != again[i])
            return reporter.Fail(
                Format("%s changed between two QueryModule calls (0x%llx, then 0x%llx)",
                       EntryName(i).c_str(), static_cast<unsigned long long>(words[i]),
                       static_cast<unsigned long long>(again[i])));
    const ModuleRecord &r = *first;
    // The hosts' own rule, whatever the profile expects: a record every host refuses fails.
    switch (CorvantileCheckRecord(&r)) {
        case CORVANTILE_RECORD_USABLE:
        // A null record has already failed above, so there is nothing left to report for this
        // case.
        case CORVANTILE_RECORD_MISSING: break;
        case CORVANTILE_RECORD_OTHER_VERSION:
            return reporter.Fail(
                Format("version is %u: every host refuses a record of another "
                       "interface version than %u (CorvantileCheckRecord)",
                       static_cast<unsigned>(r.version),
                       static_cast<unsigned>(CORVANTILE_RECORD_VERSION)));
        case CORVANTILE_RECORD_NO_PREPARE:
            return reporter.Fail(
                "the prepare entry is null: every host refuses such a record "
                "(CorvantileCheckRecord)");
        case CORVANTILE_RECORD_NO_RENDER:
            return reporter.Fail(
                "the render entry is null: every host refuses such a record "
                "(CorvantileCheckRecord)");
    }
    std::string name = "(no name)";
    if (r.name != nullptr) {
        reporter.Case("reading the display name");
        // At most 64 bytes are read, which bounds the read if the name has no terminator. A longer
        // name is cut short in the messages.
        name = "\"" + std::string(r.name, strnlen(r.name, 64)) + "\"";
    }
    std::string held =
        Format("%s, version %u, request mask %u", name.c_str(), static_cast<unsigned>(r.version),
               static_cast<unsigned>(r.request_mask));
    // A profile without a table accepts any name and request mask, even a null name, and the pass
    // message then shows what the record held.
    if (const RecordTable *table = profile.record) {
        if (r.version != table->version)
            return reporter.Fail(Format("version is %u, expected %u",
                                        static_cast<unsigned>(r.version), table->version));
        const std::string wanted = std::string("\"") + table->name + "\"";
        if (r.name == nullptr) return reporter.Fail("name is null, expected " + wanted);
        // The length includes the terminator, so a longer name with the same beginning is refused:
        // for an expected "abc" four characters are compared, and "abcd" differs at the fourth.
        if (std::strncmp(r.name, table->name, std::strlen(table->name) + 1) != 0)
            return reporter.Fail("name is " + name + ", expected " + wanted);
        if (r.request_mask != table->request_mask)
            return reporter.Fail(Format("request_mask is %u, expected %u",
                                        static_cast<unsigned>(r.request_mask),
                                        table->request_mask));
        // The record has matched the table by now, so the table's values describe both.
        held = Format("version %u, %s, request mask %u", table->version, wanted.c_str(),
                      table->request_mask);
    }
    if (profile.acknowledging_aux) {
        if (r.aux_entry_1 == nullptr || r.aux_entry_2 == nullptr || r.aux_entry_3 == nullptr)
            return reporter.Fail("an auxiliary entry is null");
        // Two comparisons are enough, because equality carries over from the first slot to the
        // third.
        if (r.aux_entry_1 != r.aux_entry_2 || r.aux_entry_2 != r.aux_entry_3)
            return reporter.Fail(
                "the three auxiliary entries differ, expected one acknowledging entry");
        // The three slots are known to be equal here, so word 5 stands for all of them in the
        // comparison with prepare and render.
        const uintptr_t prepare = words[3], render = words[4], aux = words[5];
        if (prepare == render || aux == prepare || aux == render)
            return reporter.Fail(
                "prepare, render and the auxiliary entry are not three distinct functions");
        if (r.reserved_1 != nullptr || r.reserved_2 != nullptr)
            return reporter.Fail("a reserved word is not null");
        held += "; prepare, render, one auxiliary entry in three slots, two null reserved words";
    }
    // The name and other details were copied into strings earlier, so the message below no longer
    // reads the record, which lives in the module being closed.
    CloseModule(&module);
    reporter.Pass(where + "; the same address and words on both calls; " + held);
}

}  // namespace corvantile::host::check
