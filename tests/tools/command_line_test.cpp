// The programs' command lines as their users meet them: what a wrong one is told, and the exit
// status it gets, for each program that reads its command line with the shared parser.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_install.h"

namespace {

struct Case {
    const char* program;
    const char* args;
    int status;
    const char* said;  // the first line of standard error; for help, a line of the usage
};

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(CommandLines, WrongLinesSayWhatIsWrong) {
    // No store is touched: every line below is refused before the program does anything.
    const Case cases[] = {
        {"veldana-db", "info", 2, "veldana-db: info needs FILE"},
        {"veldana-db", "info F --xml", 2, "veldana-db: --xml: unknown option"},
        {"veldana-db", "frob F", 2, "veldana-db: frob: unknown command (info, dump or lookup)"},
        {"veldana-list", "make SRC OUT --level 4", 2, "veldana-list: --level: 1, 2 or 3"},
        {"veldana-list", "make SRC OUT --kind", 2, "veldana-list: --kind needs a value"},
        {"veldana-list", "show F --level 2", 2, "veldana-list: --level: not an option of show"},
        {"veldana-list", "import OUT", 2,
         "veldana-list: import needs --tree DIR or --list FILE CATEGORY"},
        {"veldana-list", "import OUT --list F", 2,
         "veldana-list: --list needs 2 values (FILE CATEGORY)"},
        {"veldana-list", "import OUT --print-map", 2, "veldana-list: --print-map stands alone"},
        {"veldana-filter", "check", 2, "veldana-filter: check needs URL"},
        {"veldana-filter", "acl --at", 2, "veldana-filter: --at needs a value"},
        {"veldana-filter", "check http://a.example/ --at tomorrow", 2,
         "veldana-filter: --at: a local time \"YYYY-MM-DD HH:MM[:SS]\""},
        {"veldana-filter", "acl --fail maybe", 2, "veldana-filter: --fail: closed or open"},
        {"veldana-filter", "acl --json", 2, "veldana-filter: --json: not an option of acl"},
        {"veldana-reg", "query 'HKLM\\X' /x", 1, "ERROR: Invalid syntax: /x: unexpected argument"},
        {"veldana-reg", "add 'HKLM\\X' /V", 1, "ERROR: Invalid syntax: /v needs a value"},
        {"veldana-reg", "frob", 1,
         "ERROR: Invalid syntax: frob: unknown command (query, add, delete, export, import, "
         "check or schema)"},
        {"veldana-update-server", "--workers 65", 2,
         "veldana-update-server: --workers: a whole number from 0 to 64"},
        {"veldana-update-server", "--bogus 1", 2, "veldana-update-server: --bogus: unknown option"},
        {"veldana-update-server", "--listen 127.0.0.1:0 stray", 2,
         "veldana-update-server: stray: unexpected argument"},
    };
    for (const Case& c : cases) {
        const std::string line = std::string(c.program) + " " + c.args;
        std::string out, err;
        EXPECT_EQ(testsupport::RunCommand("VELDANA_REGISTRY=/nonexistent/registry.db " +
                                              testsupport::BuiltProgram(c.program) + " " + c.args,
                                          &out, &err),
                  c.status)
            << line << "\n"
            << err;
        EXPECT_EQ(FirstLine(err), c.said) << line;
        EXPECT_NE(err.find("\nusage: "), std::string::npos) << line << "\n" << err;
        EXPECT_EQ(out, "") << line;
    }
}

// Asked for, the usage lists the options with their help; on standard error (and status 2)
// where it always was, on standard output for the update server.
TEST(CommandLines, HelpListsTheOptions) {
    const Case cases[] = {
        {"veldana-db", "-h", 2, "  --json  JSON instead of text"},
        {"veldana-list", "show F --help", 2, "  --json                    JSON instead of text"},
        {"veldana-list", "", 2, "  --tree DIR                a tree of categorised blocklists"},
        {"veldana-filter", "check --help", 2, "  --registry FILE     the console's store"},
        {"veldana-reg", "", 1, "  /v NAME  the value NAME (letter case ignored)"},
        {"veldana-update-server", "--message --help", 0, "  --workers N             event loops"},
    };
    for (const Case& c : cases) {
        const std::string line = std::string(c.program) + " " + c.args;
        std::string out, err;
        EXPECT_EQ(testsupport::RunCommand(testsupport::BuiltProgram(c.program) + " " + c.args, &out,
                                          &err),
                  c.status)
            << line;
        const std::string& usage = c.status == 0 ? out : err;
        EXPECT_EQ(usage.rfind("usage: ", 0), 0u) << line << "\n" << usage;
        EXPECT_NE(usage.find(std::string("\n") + c.said), std::string::npos) << line << "\n"
                                                                             << usage;
    }
}

}  // namespace
