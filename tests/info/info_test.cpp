// corvantile-host info end to end: the built program against the built module and the refused
// fixtures.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/testkit/spawn.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program with these arguments, standard output into out_path.
Outcome RunHost(std::vector<std::string> args, const std::string &out_path) {
    corvantile::host::SpawnSpec spec;
    spec.argv = {CORVANTILE_HOST_PATH};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdout_path = out_path;
    const corvantile::host::SpawnResult r = corvantile::host::Spawn(spec);
    // Reports a failure to launch separately from the program's own exit status. It is not an
    // ASSERT because those can return only from void functions.
    EXPECT_EQ(r.error, "");
    return Outcome{r.status, r.err};
}

class Info : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place. Each test gets its own
        // directory, removed with its contents in TearDown.
        char name[] = "/tmp/corvantile-info-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// info prints what a module's record says, and refuses what is not a module as render does.
TEST_F(Info, PrintsTheRecordAndRefusesWhatIsNotAModule) {
    const std::string out = Path("info.txt");
    Outcome r = RunHost({"info", CORVANTILE_MODULE_PATH}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(out),
              "name          Corvantile\n"
              "version       0\n"
              "request_mask  7\n"
              "prepare       set\n"
              "render        set\n"
              "aux entries   all three the same entry\n"
              "reserved      null\n");
    // A record without a prepare entry can still be read, so info describes it and exits with 0,
    // adding a line that hosts refuse it.
    r = RunHost({"info", CORVANTILE_NO_PREPARE_MODULE}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(out).find("name          Bad record\nversion       0\nrequest_mask  7\n"
                                 "prepare       null\nrender        set\n"),
              std::string::npos)
        << ReadFile(out);
    EXPECT_NE(ReadFile(out).find("\nhosts         refuse it: the module's record is not one of "
                                 "this interface (version 0, no prepare entry, a render entry)\n"),
              std::string::npos)
        << ReadFile(out);
    // These give no record to print. The first path is never created, so it covers a missing file.
    for (const std::string &bad :
         {Path("none.so"), std::string(CORVANTILE_NO_QUERY_MODULE),
          std::string(CORVANTILE_NULL_RECORD_MODULE), std::string(CORVANTILE_TRUNCATED_MODULE)}) {
        SCOPED_TRACE(bad);
        r = RunHost({"info", bad}, out);
        EXPECT_EQ(r.status, 2);
        // One newline means the whole complaint is a single line; the rfind at position 0 below is
        // a test for the prefix.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("corvantile-host info: ", 0), 0u) << r.err;
        // The same output path held the previous module's description, so this also shows that
        // none of the old text remains.
        EXPECT_EQ(ReadFile(out), "");
    }
}

}  // namespace
