/*
 * Reads a command line against a program's tables of commands and options, and writes the usage
 * text from the same tables. ParseCommandLine walks the arguments once. It takes each one as the
 * end of options, an option with its values, the command word or an operand. It then checks the
 * whole result: options against the chosen command, stand-alone options, and the operand count
 * read from the command's operand synopsis. UsageText writes a synopsis line per command and per
 * stand-alone option through Wrapper, then optionally a two-column list of options.
 */
#include "base/arguments.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "base/ascii.h"

namespace base {
namespace {

constexpr std::size_t kUsageWidth = 80;
constexpr std::size_t kUsageIndent = 11;      // a synopsis continued on the next line
constexpr std::size_t kOptionColumnMax = 24;  // where the help of the list of options starts

// Command and option names are compared under the program's NameCase; option values and choices
// are always compared exactly.
bool SameName(std::string_view a, std::string_view b, NameCase nameCase) {
    return nameCase == NameCase::kIgnore ? EqualsIgnoreCase(a, b) : a == b;
}

// Splits on one separator and drops empty pieces, so "a||b|" gives "a" and "b". Every word
// returned is non-empty, which CountOperands relies on when it reads front(). The views point into
// `text`.
std::vector<std::string_view> Words(std::string_view text, char between) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const std::size_t end = text.find(between);
        if (end != 0) words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return words;
}

// "a, b or c".
std::string Alternatives(const std::vector<std::string_view>& words) {
    // One word comes back as it is, and an empty list gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

// Bounds on the operand count read from Command::operands; `most` is the largest size_t when the
// last word repeats.
struct OperandCount {
    std::size_t least = 0;
    std::size_t most = 0;
};

// Each blank-separated word is one operand, optional when it starts with '['. Example: "FILE
// ADDRESS|NAME [PATH]" gives least 2 and most 3. "SOURCE FILE..." gives least 2 and no upper
// bound. "[FILE...]" gives least 0 and no bound.
OperandCount CountOperands(std::string_view operands) {
    OperandCount count;
    const auto words = Words(operands, ' ');
    for (std::string_view word : words) {
        if (word.front() != '[') ++count.least;
        ++count.most;
    }
    if (!words.empty() && words.back().find("...") != std::string_view::npos)
        count.most = std::numeric_limits<std::size_t>::max();
    return count;
}

// The first command in table order that has the name supplies the Option. This is used before the
// command word is known, and to tell an unknown option from another command's option.
const Option* FindInAnyCommand(const Program& program, std::string_view name) {
    for (const Command& command : program.commands)
        if (const Option* option = FindOption(command.options, name, program.nameCase))
            return option;
    return nullptr;
}

// The argument must be longer than the prefix, so "--" alone is never a prefixed option here; the
// parse treats it as the end of options.
bool HasPrefix(const Program& program, std::string_view arg) {
    return !program.prefix.empty() && arg.size() > program.prefix.size() &&
           arg.substr(0, program.prefix.size()) == program.prefix;
}

std::string CommandNames(const Program& program) {
    std::vector<std::string_view> names;
    for (const Command& command : program.commands) names.push_back(command.name);
    return Alternatives(names);
}

// What the usage shows after an option's name.
std::string_view ValueShown(const Option& option) {
    return option.value.empty() ? option.choices : option.value;
}

// Example: "--level" with one value and value "N" shows "--level N". With no value text but
// choices "a|b", it shows "--level a|b". With values 0, only the name is shown.
std::string OptionShown(const Option& option) {
    std::string text(option.name);
    if (option.values > 0) (text += ' ') += ValueShown(option);
    return text;
}

// kHidden, kHelp and kAlone options stay out of a command's synopsis line; each kAlone option gets
// a line of its own.
bool InSynopsis(const Option& option) {
    return option.kind == OptionKind::kPlain || option.kind == OptionKind::kRepeatable;
}

// Words set on lines of at most kUsageWidth columns; a line continued starts at `indent`.
class Wrapper {
  public:
    Wrapper(std::string& out, std::size_t indent) : out_(out), indent_(indent) {}
    // Starts a line with `lead` and counts its length as the column.
    void Start(std::string_view lead) {
        out_ += lead;
        column_ = lead.size();
        fresh_ = lead.empty() || lead.back() == ' ';  // the next word follows without a blank
    }
    // A word that would pass kUsageWidth starts a new indented line, unless it is first on its
    // line. A word wider than the line is written whole. Example: at column 75, a 6-letter word
    // needs 75+1+6 = 82 > 80, so it moves to column indent_.
    void Add(std::string_view word) {
        if (!fresh_ && column_ + 1 + word.size() > kUsageWidth) {
            out_ += '\n';
            out_.append(indent_, ' ');
            column_ = indent_;
        } else if (!fresh_) {
            out_ += ' ';
            ++column_;
        }
        out_ += word;
        column_ += word.size();
        fresh_ = false;
    }
    void End() { out_ += '\n'; }

  private:
    // Only appended to; the caller's string must outlive the Wrapper.
    std::string& out_;
    std::size_t indent_;
    // column_ counts characters since the last line break; fresh_ is true when the next word needs
    // no blank before it.
    std::size_t column_ = 0;
    bool fresh_ = true;
};

}  // namespace

// Searching from the end makes a repeated option yield its latest occurrence. The name is compared
// exactly with the table's spelling, not as typed and not under NameCase.
const GivenOption* CommandLine::Last(std::string_view name) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->option->name == name) return &*it;
    return nullptr;
}

// An option given with no values, such as a flag, also yields `otherwise`.
std::string CommandLine::Value(std::string_view name, std::string_view otherwise) const {
    const GivenOption* given = Last(name);
    return std::string(given && !given->values.empty() ? std::string_view(given->values[0])
                                                       : otherwise);
}

const Option* FindOption(std::span<const Option> options, std::string_view name,
                         NameCase nameCase) {
    // When a table repeats a name, the first entry wins.
    for (const Option& option : options)
        if (SameName(option.name, name, nameCase)) return &option;
    return nullptr;
}

// Only an optional '-' followed by ASCII digits passes, so "+5", " 5" and "" are refused before
// from_chars sees them. "-0" reads as 0. A 20-digit text passes the digit check but overflows
// std::int64_t, which from_chars reports as an error.
bool ParseWholeNumber(std::string_view text, WholeRange range, std::int64_t& number) {
    const std::string_view digits = text.substr(!text.empty() && text.front() == '-' ? 1 : 0);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return false;
    std::int64_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size()) return false;  // too large
    // Both ends are inclusive, and `number` is left untouched on any failure.
    if (value < range.low || value > range.high) return false;
    number = value;
    return true;
}

bool CheckOptionValue(const Option& option, std::string_view value, std::int64_t& whole,
                      std::string& error) {
    // The range is checked before the choices. `whole` is written only when a range is set and the
    // text parses.
    if (option.whole && !ParseWholeNumber(value, *option.whole, whole)) {
        error = std::string(option.name) + ": a whole number from " +
                std::to_string(option.whole->low) + " to " + std::to_string(option.whole->high);
        return false;
    }
    if (!option.choices.empty()) {
        // With choices "fast|slow", the value "Fast" fails with "--mode: fast or slow".
        const auto choices = Words(option.choices, '|');
        if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
            error = std::string(option.name) + ": " + Alternatives(choices);
            return false;
        }
    }
    return true;
}

bool ParseCommandLine(const Program& program, std::span<const std::string> args, CommandLine& line,
                      std::string& error) {
    // Each call starts from an empty CommandLine; on failure, `line` keeps what was read up to the
    // error.
    line = CommandLine{};
    // A program with exactly one command whose name is empty has no command word: that command is
    // chosen at once, and every non-option is an operand. With no commands at all, any non-option
    // becomes an unknown command.
    const bool named = !(program.commands.size() == 1 && program.commands[0].name.empty());
    if (!named && !program.commands.empty()) line.command = &program.commands[0];
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only with a prefix does "--" end the options; without one, it is looked up like any
        // other argument. After it, every argument is a command word or an operand, even one
        // spelled like an option.
        if (!optionsEnded && !program.prefix.empty() && arg == "--") {
            optionsEnded = true;
            continue;
        }
        const Option* option = nullptr;
        if (!optionsEnded) {
            // Before the command word, the option is known by any command that has it.
            option = line.command ? FindOption(line.command->options, arg, program.nameCase)
                                  : FindInAnyCommand(program, arg);
            // A prefixed argument that matches nothing is an error, not an operand. With a command
            // chosen, the lookup searched only that command's table, so a hit elsewhere gives the
            // not-an-option-of message. Without a command, every table was already searched and
            // only the unknown-option message is possible.
            if (!option && HasPrefix(program, arg)) {
                error = FindInAnyCommand(program, arg)
                            ? arg + ": not an option of " + std::string(line.command->name)
                            : arg + ": unknown option";
                return false;
            }
        }
        if (!option) {
            if (line.command) {
                line.operands.push_back(arg);
                continue;
            }
            // The loop does not stop at a match, so when names repeat under NameCase the last
            // matching command is chosen.
            for (const Command& command : program.commands)
                if (SameName(command.name, arg, program.nameCase)) line.command = &command;
            if (!line.command) {
                error = arg + ": unknown command (" + CommandNames(program) + ")";
                return false;
            }
            continue;
        }
        // Help ends the parse with success at once. Arguments after it are never read, and
        // `line.command` may still be null.
        if (option->kind == OptionKind::kHelp) {
            line.help = true;
            return true;
        }
        const auto count = static_cast<std::size_t>(option->values);
        // args.size() - i - 1 is how many arguments follow; they become values whatever they look
        // like. Example: with 3 arguments and an option at i=1 needing 2 values, only 1 remains,
        // so the parse fails.
        if (args.size() - i - 1 < count) {
            error = std::string(option->name) +
                    (count == 1 ? " needs a value"
                                : " needs " + std::to_string(count) + " values (" +
                                      std::string(option->value) + ")");
            return false;
        }
        GivenOption given;
        given.option = option;
        given.values.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.begin() + static_cast<std::ptrdiff_t>(i + count) + 1);
        // The range or choices are checked against values[0], and its whole number lands in
        // given.whole.
        if (count > 0 && !CheckOptionValue(*option, given.values[0], given.whole, error))
            return false;
        // Skipping the consumed values keeps the loop from reading them as options, commands or
        // operands.
        i += count;
        line.options.push_back(std::move(given));
    }
    if (!line.command) {
        error = "a command is needed: " + CommandNames(program);
        return false;
    }
    const Command& command = *line.command;
    // Options given before the command word must be the command's own.
    for (GivenOption& given : line.options) {
        const Option* own = FindOption(command.options, given.option->name, program.nameCase);
        if (!own) {
            error =
                std::string(given.option->name) + ": not an option of " + std::string(command.name);
            return false;
        }
        given.option = own;
    }
    // A kAlone option must be the only option, with no operands; then the operand count is not
    // checked. Example: "import --print-map" succeeds even if import needs operands.
    for (const GivenOption& given : line.options) {
        if (given.option->kind != OptionKind::kAlone) continue;
        if (line.options.size() > 1 || !line.operands.empty()) {
            error = std::string(given.option->name) + " stands alone";
            return false;
        }
        return true;
    }
    // Example with operands "SOURCE OUT": one operand gives "make needs SOURCE OUT", or "missing
    // SOURCE OUT" for an unnamed command; a third operand is reported as unexpected.
    const OperandCount count = CountOperands(command.operands);
    if (line.operands.size() < count.least) {
        error = (command.name.empty() ? std::string("missing ")
                                      : std::string(command.name) + " needs ") +
                std::string(command.operands);
        return false;
    }
    if (line.operands.size() > count.most) {
        // operands[count.most] is the first operand beyond the allowed count.
        error = line.operands[count.most] + ": unexpected argument";
        return false;
    }
    return true;
}

std::string UsageText(const Program& program, UsageForm form) {
    std::string out;
    Wrapper wrap(out, kUsageIndent);
    bool first = true;
    // The first synopsis begins with "usage: " and later ones with seven blanks, so program names
    // line up; continued lines indent to kUsageIndent.
    auto start = [&](const Command& command) {
        wrap.Start(first ? "usage: " : "       ");
        first = false;
        wrap.Add(program.name);
        if (!command.name.empty()) wrap.Add(command.name);
    };
    for (const Command& command : program.commands) {
        start(command);
        // The operand synopsis is added as a single word, so it is never broken across lines.
        if (!command.operands.empty()) wrap.Add(command.operands);
        for (const Option& option : command.options) {
            if (!InSynopsis(option)) continue;
            std::string word = "[" + OptionShown(option) + "]";
            if (option.kind == OptionKind::kRepeatable) word += "...";
            wrap.Add(word);
        }
        wrap.End();
        // Each kAlone option gets its own line under its command, without brackets, since it is
        // the whole command line.
        for (const Option& option : command.options) {
            if (option.kind != OptionKind::kAlone) continue;
            start(command);
            wrap.Add(OptionShown(option));
            wrap.End();
        }
    }
    if (form == UsageForm::kSynopsis) return out;

    // Each option once, in the order the commands first show it.
    std::vector<const Option*> listed;
    // Duplicates are found by exact name across all commands, so an option shared by two commands
    // shows the first command's help. Hidden, help and help-less options are not listed.
    for (const Command& command : program.commands)
        for (const Option& option : command.options) {
            if (option.kind == OptionKind::kHidden || option.kind == OptionKind::kHelp ||
                option.help.empty())
                continue;
            if (std::none_of(listed.begin(), listed.end(),
                             [&](const Option* o) { return o->name == option.name; }))
                listed.push_back(&option);
        }
    // The name column is as wide as the widest shown option, capped at kOptionColumnMax, and help
    // starts four columns past it. Example: widths 9 and 22 put help at column 26; a 30-wide
    // option caps the column at 24 and help at 28.
    std::size_t column = 0;
    for (const Option* option : listed)
        column = std::max(column, std::min(OptionShown(*option).size(), kOptionColumnMax));
    const std::size_t helpColumn = 2 + column + 2;
    Wrapper help(out, helpColumn);
    for (const Option* option : listed) {
        const std::string shown = OptionShown(*option);
        std::string lead = "  " + shown;
        // Only an option wider than the capped column gets here: it takes a line of its own, and
        // its help starts on the next line.
        if (shown.size() > column) {
            out += lead + "\n";
            lead.clear();
        }
        // The lead is always shorter than helpColumn, so resizing only pads it with blanks. A lead
        // that ends in a blank lets Wrapper place the first help word right there.
        lead.resize(helpColumn, ' ');
        help.Start(lead);
        // Help is re-wrapped word by word, so runs of blanks in it collapse to one.
        for (std::string_view word : Words(option->help, ' ')) help.Add(word);
        help.End();
    }
    return out;
}

}  // namespace base
