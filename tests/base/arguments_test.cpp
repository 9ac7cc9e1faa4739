/*
 * Checks base::ParseCommandLine against the four-command program `kTool` and two smaller programs.
 * Each program is built from constexpr Option and Command tables. The Parse helper returns the
 * parser's verdict, the filled CommandLine and the error text together. Tests read results through
 * CommandLine's command, operands, options and help fields and its Value, Last and Has accessors.
 * The file also covers ParseWholeNumber and CheckOptionValue for bounded numbers, and UsageText,
 * which builds the help text from the same tables.
 */
#include "base/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using base::Option;
using base::OptionKind;
using base::WholeRange;

// A program of the usual shape: commands with operands, options shared and own, a help
// option, a repeatable and a two-value option, an option that stands alone.
constexpr Option kHelp{.name = "-h", .kind = OptionKind::kHelp};
// Shared by make's table and by the server program in ProgramWithoutCommands, and passed to
// CheckOptionValue. Its 0..64 range makes "65", "-1" and "8x" fail with one message, while "007"
// reads as 7.
constexpr Option kWorkers{.name = "--workers",
                          .value = "N",
                          .values = 1,
                          .help = "event loops",
                          .whole = WholeRange{0, 64}};
// Make's own --level entry: even when --level comes before the command word, Last("--level")
// points here.
constexpr Option kMakeOptions[] = {
    {.name = "--level", .values = 1, .help = "the level", .choices = "1|2|3"},
    {.name = "--map", .value = "FILE", .values = 1, .help = "the map"},
    kWorkers,
    kHelp,
};
// --json is in show's table only, so giving it to make reports "not an option of make" instead of
// "unknown option".
constexpr Option kShowOptions[] = {{.name = "--json", .help = "JSON instead of text"}, kHelp};
// Import has no help entry, so "-h" after it is an operand. The kAlone --print-map must be
// import's only argument, and it lifts the need for OUT. The kHidden --old is accepted but kept
// out of the usage text. kRepeatable entries print with "..." and keep every occurrence in order.
constexpr Option kImportOptions[] = {
    {.name = "--tree",
     .value = "DIR",
     .values = 1,
     .help = "a tree",
     .kind = OptionKind::kRepeatable},
    {.name = "--list",
     .value = "FILE CATEGORY",
     .values = 2,
     .help = "a list",
     .kind = OptionKind::kRepeatable},
    {.name = "--print-map", .help = "the map", .kind = OptionKind::kAlone},
    {.name = "--old", .kind = OptionKind::kHidden},
};
// The order here sets the command list in the error messages and the order of the usage lines. In
// "[PATH]" the brackets mark an optional operand: lookup takes two or three operands.
constexpr base::Command kCommands[] = {
    {"make", "SOURCE OUT", kMakeOptions},
    {"show", "FILE", kShowOptions},
    {"lookup", "FILE NAME [PATH]"},
    {"import", "OUT", kImportOptions},
};
constexpr base::Program kTool{"tool", kCommands};

// Holds the parser's return value, the filled line and the message side by side, so table cases
// can compare all three.
struct Parsed {
    bool ok = false;
    base::CommandLine line;
    std::string error;
};

Parsed Parse(const base::Program& program, const std::vector<std::string>& args) {
    Parsed p;
    p.ok = base::ParseCommandLine(program, args, p.line, p.error);
    return p;
}

// Each case must fail with exactly this message. An argument the parser rejects comes first,
// followed by ": ". Options placed before the command word are checked against the command named
// after them. An empty value fails the choices check like any other wrong value.
TEST(Arguments, RefusesWhatTheTablesDoNotHold) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "a command is needed: make, show, lookup or import"},
        {{"frob", "a"}, "frob: unknown command (make, show, lookup or import)"},
        {{"make", "a"}, "make needs SOURCE OUT"},
        {{"lookup", "f"}, "lookup needs FILE NAME [PATH]"},
        {{"make", "a", "b", "c"}, "c: unexpected argument"},
        {{"lookup", "f", "n", "p", "q"}, "q: unexpected argument"},
        {{"make", "a", "b", "--foo"}, "--foo: unknown option"},
        {{"--foo", "make", "a", "b"}, "--foo: unknown option"},
        {{"make", "a", "b", "--json"}, "--json: not an option of make"},
        {{"--json", "make", "a", "b"}, "--json: not an option of make"},
        {{"make", "a", "b", "--level"}, "--level needs a value"},
        {{"make", "a", "b", "--level", "4"}, "--level: 1, 2 or 3"},
        {{"make", "a", "b", "--level", ""}, "--level: 1, 2 or 3"},
        {{"make", "a", "b", "--workers", "65"}, "--workers: a whole number from 0 to 64"},
        {{"make", "a", "b", "--workers", "-1"}, "--workers: a whole number from 0 to 64"},
        {{"make", "a", "b", "--workers", "8x"}, "--workers: a whole number from 0 to 64"},
        {{"import", "o", "--list", "f"}, "--list needs 2 values (FILE CATEGORY)"},
        {{"import", "o", "--print-map"}, "--print-map stands alone"},
        {{"import", "--print-map", "--tree", "t"}, "--print-map stands alone"},
        {{"import"}, "import needs OUT"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(kTool, c.args);
        // Streaming the expected message names the failing case in the test output.
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

TEST(Arguments, ReadsOptionsAnywhereAndOperandsInOrder) {
    // Options before the command word, "-" and "-x" as operands (no "--" before them).
    Parsed p = Parse(kTool, {"--level", "2", "make", "-", "-x", "--workers", "007"});
    // ASSERT stops here on failure, because the checks below dereference what Last returns.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.command, &kCommands[0]);
    EXPECT_EQ(p.line.operands, (std::vector<std::string>{"-", "-x"}));
    EXPECT_EQ(p.line.Value("--level"), "2");
    // Last gives the record of the latest occurrence, and its option field points to the table
    // entry that matched.
    EXPECT_EQ(p.line.Last("--level")->option, &kMakeOptions[0]);  // the command's own entry
    // Leading zeros are accepted, and `whole` holds the number after the range check.
    EXPECT_EQ(p.line.Last("--workers")->whole, 7);
    EXPECT_FALSE(p.line.Has("--map"));
    // The two-argument Value returns its second argument when the option was not given.
    EXPECT_EQ(p.line.Value("--map", "default"), "default");

    // A value is taken whatever it looks like; the last of an option given twice counts.
    p = Parse(kTool, {"make", "a", "b", "--map", "--json", "--map", "m2"});
    ASSERT_TRUE(p.ok) << p.error;
    // The first --map takes "--json" as its value, so there are two --map records and no --json
    // record.
    EXPECT_EQ(p.line.options.size(), 2u);
    EXPECT_EQ(p.line.options[0].values, std::vector<std::string>{"--json"});
    // With an option given twice, Value reads the last occurrence, here "m2".
    EXPECT_EQ(p.line.Value("--map"), "m2");

    // "--" ends the options.
    p = Parse(kTool, {"show", "--", "--json"});
    // After "--", "--json" is an operand even though show knows the option.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.operands, std::vector<std::string>{"--json"});
    EXPECT_FALSE(p.line.Has("--json"));

    // Repeated options keep their order, the two values of one stay together.
    p = Parse(kTool, {"import", "o", "--tree", "A", "--list", "F", "C", "--tree", "B", "--old"});
    // Flattening options in order shows both values of one --list side by side. --old has no
    // values, so it adds nothing to `seen` but still counts for Has.
    ASSERT_TRUE(p.ok) << p.error;
    std::vector<std::string> seen;
    for (const auto& given : p.line.options)
        for (const auto& v : given.values)
            seen.push_back(std::string(given.option->name) + " " + v);
    EXPECT_EQ(seen, (std::vector<std::string>{"--tree A", "--list F", "--list C", "--tree B"}));
    EXPECT_TRUE(p.line.Has("--old"));

    // --print-map alone satisfies import, which otherwise needs OUT.
    p = Parse(kTool, {"import", "--print-map"});
    EXPECT_TRUE(p.ok && p.line.operands.empty() && p.line.Has("--print-map")) << p.error;
    p = Parse(kTool, {"lookup", "f", "n"});
    EXPECT_TRUE(p.ok) << p.error;
}

// Once "-h" is seen the parse succeeds with help set, so the later "--bogus" is never reported.
// Giving "-h" before any command also works.
TEST(Arguments, HelpStopsTheParse) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"make", "-h", "--bogus"}, {"show", "-h"}}) {
        const Parsed p = Parse(kTool, args);
        EXPECT_TRUE(p.ok && p.line.help) << args.size() << p.error;
    }
    // Where the command has no help option, "-h" is no option but an operand.
    const Parsed p = Parse(kTool, {"import", "-h"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_FALSE(p.line.help);
    EXPECT_EQ(p.line.operands, std::vector<std::string>{"-h"});
}

// Options that are words of their own, in any letter case, beside operands that are paths.
TEST(Arguments, SlashOptionsWithoutPrefix) {
    // Option names are whole words starting with "/", with no "--" prefix.
    static constexpr Option kKeyOptions[] = {
        {.name = "/v", .value = "NAME", .values = 1, .help = "the value"},
        {.name = "/s", .help = "every subkey"},
        {.name = "/f", .kind = OptionKind::kHidden},
    };
    static constexpr base::Command kRegCommands[] = {{"query", "KEY", kKeyOptions},
                                                     {"export", "FILE [KEY]"}};
    // NameCase::kIgnore makes both command words and option names match in any letter case:
    // "QUERY" selects query and "/V" reads as /v.
    static constexpr base::Program kReg{"reg", kRegCommands, "", base::NameCase::kIgnore};

    Parsed p = Parse(kReg, {"QUERY", "HKLM\\x", "/V", "Name", "/f"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.command, &kRegCommands[0]);
    EXPECT_EQ(p.line.Value("/v"), "Name");
    EXPECT_TRUE(p.line.Has("/f"));
    // After a command without options, every argument is an operand.
    p = Parse(kReg, {"export", "/tmp/out.reg", "/s"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.operands, (std::vector<std::string>{"/tmp/out.reg", "/s"}));

    // An unknown slash word is reported as an unexpected argument, not an unknown option. /s,
    // known from query, is still refused when given before export.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"query", "k", "/x"}, "/x: unexpected argument"},
        {{"query", "k", "/v"}, "/v needs a value"},
        {{"/s", "export", "f"}, "/s: not an option of export"},
    };
    for (const Case& c : cases) {
        p = Parse(kReg, c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

// A single command with an empty name means no command word is read. Empty args succeed because
// that command has no operands, and any leftover word is unexpected.
TEST(Arguments, ProgramWithoutCommands) {
    static constexpr Option kOptions[] = {kWorkers,
                                          {.name = "--log", .value = "FILE", .values = 1}};
    static constexpr base::Command kOnly[] = {{"", "", kOptions}};
    static constexpr base::Program kServer{"server", kOnly};
    Parsed p = Parse(kServer, {});
    EXPECT_TRUE(p.ok) << p.error;
    p = Parse(kServer, {"--log", "x", "--workers", "3"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.Last("--workers")->whole, 3);
    p = Parse(kServer, {"--log", "x", "stray"});
    EXPECT_EQ(p.error, "stray: unexpected argument");
    p = Parse(kServer, {"--workers"});
    EXPECT_EQ(p.error, "--workers needs a value");
}

// Accepted: digits with an optional leading '-' and any leading zeros. Refused: '+', spaces, hex,
// values outside the range, and values past INT64_MAX, which fail instead of wrapping.
TEST(Arguments, WholeNumbers) {
    struct Case {
        const char* text;
        WholeRange range;
        bool ok;
        std::int64_t number;
    } cases[] = {
        {"0", {0, 64}, true, 0},
        {"64", {0, 64}, true, 64},
        {"0064", {0, 64}, true, 64},
        {"-5", {-5, 5}, true, -5},
        {"9223372036854775807", {0, INT64_MAX}, true, INT64_MAX},
        {"9223372036854775808", {0, INT64_MAX}, false, 0},
        {"99999999999999999999999", {0, INT64_MAX}, false, 0},
        {"65", {0, 64}, false, 0},
        {"-1", {0, 64}, false, 0},
        {"+1", {0, 64}, false, 0},
        {"-", {-5, 5}, false, 0},
        {"--1", {-5, 5}, false, 0},
        {" 1", {0, 64}, false, 0},
        {"1 ", {0, 64}, false, 0},
        {"0x10", {0, 64}, false, 0},
        {"", {0, 64}, false, 0},
    };
    for (const Case& c : cases) {
        // Preset so the check below shows that a failed parse leaves `n` as it was.
        std::int64_t n = 12345;
        EXPECT_EQ(base::ParseWholeNumber(c.text, c.range, n), c.ok) << c.text;
        EXPECT_EQ(n, c.ok ? c.number : 12345) << c.text;
    }
    // A value read elsewhere (a config file) gets the parse's check and message.
    std::int64_t n = 0;
    std::string error;
    // Applies the option's own range and writes the same message the command-line parse would.
    EXPECT_TRUE(base::CheckOptionValue(kWorkers, "12", n, error));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(base::CheckOptionValue(kWorkers, "99", n, error));
    EXPECT_EQ(error, "--workers: a whole number from 0 to 64");
}

// Each command gets a synopsis line, and the kAlone option gets an extra line of its own. Choices
// stand in for a missing value name, and the hidden and help options are left out. The help column
// starts two spaces after the longest name-and-value, "--list FILE CATEGORY".
TEST(Arguments, UsageIsMadeFromTheTables) {
    EXPECT_EQ(base::UsageText(kTool),
              "usage: tool make SOURCE OUT [--level 1|2|3] [--map FILE] [--workers N]\n"
              "       tool show FILE [--json]\n"
              "       tool lookup FILE NAME [PATH]\n"
              "       tool import OUT [--tree DIR]... [--list FILE CATEGORY]...\n"
              "       tool import --print-map\n"
              "  --level 1|2|3         the level\n"
              "  --map FILE            the map\n"
              "  --workers N           event loops\n"
              "  --json                JSON instead of text\n"
              "  --tree DIR            a tree\n"
              "  --list FILE CATEGORY  a list\n"
              "  --print-map           the map\n");
    // The kSynopsis form stops after the synopsis lines and has no option help.
    EXPECT_EQ(base::UsageText(kTool, base::UsageForm::kSynopsis).find("  --level"),
              std::string::npos);

    // A long synopsis and long help wrap within 80 columns.
    std::vector<Option> many;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("--option-" + std::to_string(i));
    for (const auto& name : names)
        many.push_back({.name = name,
                        .value = "VALUE",
                        .values = 1,
                        .help = "a help text long enough that it has to go on to the next line of "
                                "the usage"});
    many.push_back({.name = "--a-name-too-long-for-the-column",
                    .value = "VALUE",
                    .values = 1,
                    .help = "its help on a line of its own"});
    // An empty command name leaves the command word out of the synopsis.
    const base::Command wide[] = {{"", "FILE...", many}};
    const std::string usage = base::UsageText({"program", wide});
    std::istringstream lines(usage);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) EXPECT_LE(l.size(), 80u) << l;
    // The 12 help texts, each wrapping onto a second line, give 24 lines alone. The wrapped
    // synopsis and the over-long entry push the count above 28.
    EXPECT_GT(count, 12 + 12 + 2 + 2);
    // A name and value too wide for the help column stand on their own line, with the help below
    // indented by four spaces.
    EXPECT_NE(usage.find("\n  --a-name-too-long-for-the-column VALUE\n    "), std::string::npos);
    // Wrapping breaks only between bracketed options, so each "[--option-N VALUE]" stays whole.
    for (const auto& name : names) EXPECT_NE(usage.find("[" + name + " VALUE]"), std::string::npos);
}

}  // namespace
