// The shared reader of command lines, on any arguments (the fuzzer's bytes split at NUL),
// against two programs' tables (one with the "--" prefix, one of reg's "/v" habits): nothing
// crashes; a refused line says why; an accepted one holds only its command's options, each
// with as many values as its table says and a whole number inside its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/arguments.h"

namespace {

constexpr base::Option kListOptions[] = {
    {.name = "--level", .value = "N", .values = 1, .help = "format level", .choices = "1|2|3"},
    {.name = "--tree", .value = "DIR", .values = 1, .kind = base::OptionKind::kRepeatable},
    {.name = "--list",
     .value = "FILE CATEGORY",
     .values = 2,
     .kind = base::OptionKind::kRepeatable},
    {.name = "--workers", .value = "N", .values = 1, .whole = base::WholeRange{1, 64}},
    {.name = "--print-map", .kind = base::OptionKind::kAlone},
    {.name = "--help", .kind = base::OptionKind::kHelp},
};
constexpr base::Command kListCommands[] = {
    {.name = "make", .operands = "SOURCE OUT", .options = kListOptions},
    {.name = "import", .operands = "OUT [MORE]...", .options = kListOptions},
};
constexpr base::Option kRegOptions[] = {
    {.name = "/v", .value = "NAME", .values = 1},
    {.name = "/d", .value = "DATA", .values = 1},
    {.name = "/f"},
};
constexpr base::Command kRegCommands[] = {
    {.name = "add", .operands = "KEY", .options = kRegOptions}};

const base::Program kPrograms[] = {
    {.name = "veldana-list", .commands = kListCommands},
    {.name = "veldana-reg",
     .commands = kRegCommands,
     .prefix = "",
     .nameCase = base::NameCase::kIgnore},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    for (const base::Program& program : kPrograms) {
        base::CommandLine line;
        std::string error;
        if (!base::ParseCommandLine(program, args, line, error)) {
            if (error.empty()) std::abort();  // a refusal says why
            continue;
        }
        if (line.help) continue;
        if (line.command == nullptr) std::abort();
        for (const base::GivenOption& given : line.options) {
            if (given.option == nullptr) std::abort();
            if (given.values.size() != static_cast<std::size_t>(given.option->values)) std::abort();
            if (given.option->whole &&
                (given.whole < given.option->whole->low || given.whole > given.option->whole->high))
                std::abort();
        }
        (void)base::UsageText(program);
    }
    return 0;
}
