// Command lines read against tables: each command of a program has its operands and a table
// of options (what follows an option, a whole-number range or a set of choices for its value,
// a line of help). The same tables give the usage text, so what a program takes and what it
// says it takes cannot drift apart. Pure, no state; nothing throws.
//
// An option is any argument that is one of the tables' names ("--level", "-h", "/v"), or,
// when the program has a prefix ("--"), any argument that begins with it: an unknown one is
// an error rather than an operand. "--" alone ends the options of a program with a prefix.
// The values of an option are the arguments after it, whatever they look like
// ("--message --json" sets the message). Options may stand anywhere, also before the command
// word; an option given twice is there twice, in order (the caller takes the last or all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct WholeRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
};

enum class OptionKind {
    kPlain,       // "[--kind VALUE]" in the usage
    kRepeatable,  // "[--tree DIR]...": the caller takes every one
    kHidden,      // accepted and not in the usage (kept for the command lines of old habits)
    kAlone,       // the whole command line of its command ("import --print-map"), a usage line
    kHelp,        // asks for the usage: the parse stops there and reads nothing after it
};

struct Option {
    std::string_view name;                 // as typed: "--level", "-h", "/v"
    std::string_view value = {};           // what follows it, for the usage: "FILE CATEGORY"
    int values = 0;                        // how many arguments follow it
    std::string_view help = {};            // its line in the usage's list of options
    std::optional<WholeRange> whole = {};  // the value is a whole number in this range
    std::string_view choices = {};         // the value is one of these, '|' between them
    OptionKind kind = OptionKind::kPlain;
    int id = 0;  // the caller's own tag for it (an enum's value), for a switch
};

struct Command {
    std::string_view name;  // the command word; empty for a program without commands
    // The operands in the usage, which also gives their count: "FILE ADDRESS|NAME [PATH]" is
    // two to three, a word in brackets is optional, a last word ending in "..." repeats.
    std::string_view operands = {};
    std::span<const Option> options = {};
};

enum class NameCase { kExact, kIgnore };

struct Program {
    std::string_view name;  // for the usage: "veldana-list"
    std::span<const Command> commands;
    // An argument that begins with this is an option, known or not. Empty: only the tables'
    // names are options and everything else is an operand (a program whose options are
    // words such as "/v", and whose operands may be paths beginning with '/').
    std::string_view prefix = "--";
    NameCase nameCase = NameCase::kExact;  // of option and command names
};

struct GivenOption {
    const Option* option = nullptr;  // into the command's table
    std::vector<std::string> values;
    std::int64_t whole = 0;  // the value, for an option with a whole-number range
};

// A command line as read. Its pointers lead into the program's tables, which outlive it.
struct CommandLine {
    const Command* command = nullptr;
    std::vector<std::string> operands;
    std::vector<GivenOption> options;  // in the order given
    bool help = false;                 // an option of kind kHelp was given: nothing else read

    bool Has(std::string_view name) const { return Last(name) != nullptr; }
    // The last time the option was given; nullptr when it was not.
    const GivenOption* Last(std::string_view name) const;
    // The (first) value of the last time the option was given; `otherwise` when it was not.
    std::string Value(std::string_view name, std::string_view otherwise = {}) const;
};

// Reads `args` (without the program's name). False with `error` set, one line without the
// program's name ("--foo: unknown option", "--at needs a value", "--workers: a whole number
// from 1 to 64", "make needs SOURCE OUT"), when the line does not fit the tables.
bool ParseCommandLine(const Program& program, std::span<const std::string> args, CommandLine& line,
                      std::string& error);

// Decimal digits, a '-' before them for a negative number, and nothing else, within `range`.
bool ParseWholeNumber(std::string_view text, WholeRange range, std::int64_t& number);

// Checks one value of an option as the parse does (its range or choices), for values read
// from elsewhere, such as a config file. False with `error` set as the parse sets it.
bool CheckOptionValue(const Option& option, std::string_view value, std::int64_t& whole,
                      std::string& error);

// The option of that name in a table; nullptr when there is none.
const Option* FindOption(std::span<const Option> options, std::string_view name,
                         NameCase nameCase = NameCase::kExact);

enum class UsageForm { kSynopsis, kWithOptions };
// "usage: PROGRAM COMMAND OPERANDS [--option VALUE]..." for each command, wrapped at 80
// columns; with kWithOptions, then the list of the options shown with their help, each once.
std::string UsageText(const Program& program, UsageForm form = UsageForm::kWithOptions);

}  // namespace base
