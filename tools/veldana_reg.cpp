// veldana-reg: the administrator's tool for the console's registry store, with the
// habits of Windows' reg:
//   veldana-reg query  KEY [/v NAME | /ve] [/s]
//   veldana-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   veldana-reg delete KEY [/v NAME | /ve | /va] [/f]
//   veldana-reg export FILE [KEY]      (default KEY: HKLM)
//   veldana-reg import FILE
//   veldana-reg check                  (the policy values against their schema)
//   veldana-reg schema                 (the policy values' schema, as a Markdown table)
// KEY is HKLM\... or HKEY_LOCAL_MACHINE\...; the store is the one VELDANA_REGISTRY (or
// the installation's defaults) names. An `add` of a policy value outside its schema is made
// and warned about. Exit status 0 on success, 1 on failure (for check: a value outside its
// schema).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/ascii.h"
#include "base/hex.h"
#include "dbread/contract.h"
#include "platform/locations.h"
#include "platform/registry.h"
#include "tools/regfile.h"

namespace {

using namespace platform;
using namespace tools;

// Printed by Failure for kErrFileNotFound and kErrKeyDeleted, in place of the store's own reason.
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

// Reg's habits: options are words of their own in any letter case ("/v", "/V"), and what is
// not one of them is an operand, so that a FILE may begin with '/'. Every option of query, add
// and delete is taken by all three, as it always was; each shows only those it uses.
constexpr base::Option kValueName{
    .name = "/v", .value = "NAME", .values = 1, .help = "the value NAME (letter case ignored)"};
constexpr base::Option kDefaultValue{.name = "/ve", .help = "the key's unnamed value, (Default)"};
constexpr base::Option kAllValues{.name = "/va", .help = "every value of the key, not the key"};
constexpr base::Option kSubkeys{.name = "/s", .help = "the subkeys too, all the way down"};
constexpr base::Option kType{.name = "/t",
                             .value = "TYPE",
                             .values = 1,
                             .help =
                                 "REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_QWORD, "
                                 "REG_BINARY (hex digits) or REG_MULTI_SZ (items split by "
                                 "\\0)"};
constexpr base::Option kData{.name = "/d", .value = "DATA", .values = 1, .help = "the data"};
constexpr base::Option kForce{.name = "/f", .help = "no question is asked (none ever is)"};

// A hidden option stays in a command's table, so the parser still takes it, while the help leaves
// it out.
constexpr base::Option Unused(base::Option option) {
    option.kind = base::OptionKind::kHidden;
    return option;
}

// query also takes /va, /t, /d and /f. ReadOptions records them, but Query reads only the value
// name and /s.
constexpr base::Option kQueryOptions[] = {kValueName,         kDefaultValue, kSubkeys,
                                          Unused(kAllValues), Unused(kType), Unused(kData),
                                          Unused(kForce)};
// add takes /va and /s but never reads them.
constexpr base::Option kAddOptions[] = {kValueName, kDefaultValue,      kType,           kData,
                                        kForce,     Unused(kAllValues), Unused(kSubkeys)};
// delete takes /s, /t and /d but never reads them.
constexpr base::Option kDeleteOptions[] = {kValueName,       kDefaultValue, kAllValues,   kForce,
                                           Unused(kSubkeys), Unused(kType), Unused(kData)};
constexpr base::Command kCommands[] = {
    {"query", "KEY", kQueryOptions},
    {"add", "KEY", kAddOptions},
    {"delete", "KEY", kDeleteOptions},
    {"export", "FILE [KEY]"},
    {"import", "FILE"},
    {"check"},
    {"schema"},
};
// kIgnore lets the command and option names match in any letter case.
constexpr base::Program kProgram{"veldana-reg", kCommands, "", base::NameCase::kIgnore};

// The usage on standard error: in full when asked for, else after what was wrong with the
// command line.
int Usage(const std::string& error = {}) {
    if (!error.empty()) std::fprintf(stderr, "ERROR: Invalid syntax: %s\n", error.c_str());
    const auto form = error.empty() ? base::UsageForm::kWithOptions : base::UsageForm::kSynopsis;
    std::fputs(base::UsageText(kProgram, form).c_str(), stderr);
    std::fputs(
        "KEY is HKLM\\... or HKEY_LOCAL_MACHINE\\...; check tests the policy values against\n"
        "their schema, schema prints it. The store is $VELDANA_REGISTRY, or\n"
        "<windows dir>/registry.db.\n",
        stderr);
    // Help, no arguments and usage errors all give exit status 1, the tool's single failure
    // status.
    return 1;
}

// Reports a failed call: a broken store says why, a missing key or value says so.
int Failure(long rc) {
    // A missing key or value gets reg's not-found text. Any other code prints RegistryError's
    // reason, or a general message when it gives none.
    if (rc == kErrFileNotFound || rc == kErrKeyDeleted) {
        std::fprintf(stderr, "%s\n", kNotFound);
    } else {
        std::string why = RegistryError();
        std::fprintf(stderr, "ERROR: %s\n",
                     why.empty() ? "the registry store failed" : why.c_str());
    }
    return 1;
}

// "" gives "HKEY_LOCAL_MACHINE", and "Software\X" gives "HKEY_LOCAL_MACHINE\Software\X".
std::string FullName(const std::string& path) {
    return "HKEY_LOCAL_MACHINE" + (path.empty() ? "" : "\\" + path);
}

// Filled by ReadOptions; each command reads only the fields it needs.
struct Options {
    std::optional<std::string> value;  // /v NAME, or "" for /ve
    bool allValues = false;            // /va
    bool recurse = false;              // /s
    // type stays a name until Add converts it with TypeFromName.
    std::string type = "REG_SZ";
    std::optional<std::string> data;
};

// Options are walked in the order given, so a later /v or /ve replaces an earlier one. The names
// compared are those of the matched options, not the words as typed.
Options ReadOptions(const base::CommandLine& line) {
    Options o;
    for (const base::GivenOption& given : line.options) {
        const std::string_view name = given.option->name;
        if (name == kValueName.name)
            o.value = given.values[0];
        else if (name == kDefaultValue.name)
            o.value = "";
        else if (name == kAllValues.name)
            o.allValues = true;
        else if (name == kSubkeys.name)
            o.recurse = true;
        else if (name == kType.name)
            o.type = given.values[0];
        else if (name == kData.name)
            o.data = given.values[0];
    }
    return o;
}

long OpenPath(const std::string& path, RegKey& key) {
    return RegOpenKey(HkeyLocalMachine(), path, key);
}

void PrintValue(const std::string& name, unsigned type, const std::string& data) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(),
                TypeName(type).c_str(), FormatValueData(type, data).c_str());
}

// Prints the key's header and values, then its subkeys: as full names, or with recurse by opening
// each one and printing its whole tree depth-first. Enumeration runs from index 0 until
// kErrNoMoreItems. Any other code stops the walk and is returned, even from deep down.
long QueryTree(const RegKey& key, const std::string& path, bool recurse) {
    std::printf("\n%s\n", FullName(path).c_str());
    std::string name, data;
    unsigned type = 0;
    long rc;
    for (std::size_t i = 0; (rc = RegEnumValue(key, i, name, type, data)) == kErrSuccess; ++i)
        PrintValue(name, type, data);
    if (rc != kErrNoMoreItems) return rc;
    // Subkey names are gathered first and only then printed or opened.
    std::vector<std::string> children;
    for (std::size_t i = 0; (rc = RegEnumKey(key, i, name)) == kErrSuccess; ++i)
        children.push_back(name);
    if (rc != kErrNoMoreItems) return rc;
    if (!recurse) {
        if (!children.empty()) std::printf("\n");
        for (const auto& c : children) std::printf("%s\\%s\n", FullName(path).c_str(), c.c_str());
        return kErrSuccess;
    }
    for (const auto& c : children) {
        RegKey sub;
        if ((rc = RegOpenKey(key, c, sub)) != kErrSuccess) return rc;
        std::string subPath = path.empty() ? c : path + "\\" + c;
        if ((rc = QueryTree(sub, subPath, true)) != kErrSuccess) return rc;
    }
    return kErrSuccess;
}

// With /v or /ve a single value is read, with no size limit, and printed under its key. Otherwise
// the key's tree is printed.
int Query(const std::string& path, const Options& o) {
    RegKey key;
    if (long rc = OpenPath(path, key)) return Failure(rc);
    if (o.value) {
        unsigned type = 0;
        std::string data;
        if (long rc = RegQueryValue(key, *o.value, type, data, SIZE_MAX)) return Failure(rc);
        std::printf("\n%s\n", FullName(path).c_str());
        PrintValue(*o.value, type, data);
        return 0;
    }
    if (long rc = QueryTree(key, path, o.recurse)) return Failure(rc);
    return 0;
}

// Turns /d text into the stored bytes of a type.
bool EncodeData(unsigned type, const std::string& text, std::string& out) {
    out.clear();
    if (type == kRegDword || type == kRegQword) {
        int bytes = type == kRegDword ? 4 : 8;
        char* end = nullptr;
        unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || (bytes == 4 && v > 0xffffffffull)) return false;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
        return true;
    }
    // REG_BINARY and REG_NONE take hex digits.
    if (type == kRegBinary || type == kRegNone) {
        return base::ParseHexBytes(text, out);
    }
    // REG_MULTI_SZ turns each \0 pair into a NUL and ends with two more: "a\0b" gives a, NUL, b,
    // NUL, NUL.
    if (type == kRegMultiSz) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
                out += '\0';
                ++i;
            } else {
                out += text[i];
            }
        }
        out += std::string(2, '\0');
        return true;
    }
    // Every other type, REG_EXPAND_SZ included, also stores the text as typed.
    out = text;  // REG_SZ: the characters, no terminator
    return true;
}

// The path is the part after the root, compared with the policy key's path in any letter case.
bool IsPolicyKey(std::string_view path) {
    return base::EqualsIgnoreCase(path, dbread::kPolicyKeyPath);
}

// Why a value of the policy key is outside the schema (dbread/contract.h); empty when it is not.
std::string PolicyProblem(const std::string& name, unsigned type, const std::string& data) {
    const dbread::PolicyValue* value = dbread::FindPolicyValue(name);
    if (!value) return "not a policy value: neither the console nor the filter reads it";
    // Only the text before the first NUL is checked, so a REG_MULTI_SZ "a\0b" is judged as "a".
    std::string problem = dbread::PolicyValueProblem(*value, data.substr(0, data.find('\0')));
    // A type other than REG_SZ is reported even when the text is fine, with any schema problem
    // after it.
    if (type != kRegSz) {
        problem = "stored as " + TypeName(type) + ": readers take its bytes as text" +
                  (problem.empty() ? "" : "; " + problem);
    }
    return problem;
}

// Lists the values of the policy key that are outside their schema.
int Check() {
    const std::string path(dbread::kPolicyKeyPath);
    RegKey key;
    if (long rc = OpenPath(path, key)) return Failure(rc);
    std::string name, data;
    unsigned type = 0;
    long rc;
    bool clean = true;
    for (std::size_t i = 0; (rc = RegEnumValue(key, i, name, type, data)) == kErrSuccess; ++i) {
        const std::string problem = PolicyProblem(name, type, data);
        if (problem.empty()) continue;
        if (clean) std::printf("\n%s\n", FullName(path).c_str());
        clean = false;
        std::printf("    %s: %s\n", name.c_str(), problem.c_str());
    }
    if (rc != kErrNoMoreItems) return Failure(rc);
    // Any problem makes the exit status 1, after every problem has been printed.
    if (!clean) {
        std::fputs("ERROR: policy values outside their schema (veldana-reg schema)\n", stderr);
        return 1;
    }
    std::puts("The policy values hold to their schema.");
    return 0;
}

// The key is created first, so without /v or /ve add only makes the key, and a bad type or bad
// data fails after the key exists. With no /d the data is empty, which a DWORD or QWORD refuses.
int Add(const std::string& path, const Options& o) {
    RegKey key;
    if (long rc = RegCreateKey(HkeyLocalMachine(), path, key)) return Failure(rc);
    if (!o.value) {
        std::puts("The operation completed successfully.");
        return 0;
    }
    unsigned type = 0;
    if (!TypeFromName(o.type, type)) {
        std::fprintf(stderr, "ERROR: Invalid type %s\n", o.type.c_str());
        return 1;
    }
    std::string bytes;
    if (!EncodeData(type, o.data.value_or(""), bytes)) {
        std::fprintf(stderr, "ERROR: Invalid data for %s: %s\n", o.type.c_str(),
                     o.data.value_or("").c_str());
        return 1;
    }
    if (long rc = RegSetValue(key, *o.value, type, bytes)) return Failure(rc);
    std::puts("The operation completed successfully.");
    // The schema is checked after the value is stored. A policy value outside it is kept and only
    // warned about, with exit status 0.
    if (IsPolicyKey(path)) {
        const std::string problem = PolicyProblem(*o.value, type, bytes);
        if (!problem.empty())
            std::fprintf(stderr, "WARNING: %s: %s\n", o.value->c_str(), problem.c_str());
    }
    return 0;
}

// /v deletes one value, and /va deletes every value but keeps the key. With neither, the key is
// deleted along with all its subkeys.
int Delete(const std::string& path, const Options& o) {
    RegKey key;
    if (long rc = OpenPath(path, key)) return Failure(rc);
    if (o.value) {
        if (long rc = RegDeleteValue(key, *o.value)) return Failure(rc);
    } else if (o.allValues) {
        std::string name, data;
        unsigned type = 0;
        long rc;
        // Index 0 is read each time, so the loop does not depend on the indexes of the values left
        // after each delete; it ends when the key has no values.
        while ((rc = RegEnumValue(key, 0, name, type, data)) == kErrSuccess)
            if ((rc = RegDeleteValue(key, name)) != kErrSuccess) return Failure(rc);
        if (rc != kErrNoMoreItems) return Failure(rc);
    } else if (path.empty()) {
        std::fputs("ERROR: HKEY_LOCAL_MACHINE itself cannot be deleted.\n", stderr);
        return 1;
    } else if (long rc = RegDeleteTree(HkeyLocalMachine(), path)) {
        return Failure(rc);
    }
    std::puts("The operation completed successfully.");
    return 0;
}

// The text is built whole before the file is opened, so a failed export leaves FILE untouched.
int Export(const std::string& file, const std::string& path) {
    RegKey key;
    if (long rc = OpenPath(path, key)) return Failure(rc);
    std::string text, error;
    if (!ExportRegKey(key, path, text, error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, so a failed open, write or flush is reported here.
    if (!out) {
        std::fprintf(stderr, "ERROR: cannot write %s\n", file.c_str());
        return 1;
    }
    std::puts("The operation completed successfully.");
    return 0;
}

int Import(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ERROR: cannot read %s\n", file.c_str());
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RegOp> ops;
    std::string error;
    // The file is parsed whole before ApplyRegOps runs, so a syntax error changes nothing in the
    // store.
    if (!ParseRegFile(text, ops, error)) {
        std::fprintf(stderr, "ERROR: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    if (!ApplyRegOps(ops, error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 1;
    }
    std::puts("The operation completed successfully.");
    return 0;
}

// On refusal it prints reg's invalid-key message itself, so callers only return 1.
bool KeyArgument(const std::string& text, std::string& path) {
    if (SplitRootedKey(text, path)) return true;
    std::fprintf(stderr, "ERROR: Invalid key name: %s (use HKLM\\...)\n", text.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    base::CommandLine line;
    std::string error;
    if (args.empty()) return Usage();
    if (!base::ParseCommandLine(kProgram, args, line, error)) return Usage(error);
    const std::string_view op = line.command->name;
    const std::vector<std::string>& operands = line.operands;
    if (op == "check") return Check();
    if (op == "schema") {
        std::fputs(dbread::PolicySchemaMarkdown().c_str(), stdout);
        return 0;
    }
    if (op == "export") {
        // Without a second operand, KEY is the whole of HKLM.
        std::string file = operands[0], keyText = operands.size() == 2 ? operands[1] : "HKLM";
        // Also accept reg's own order: export KEY FILE.
        std::string probe;
        // The swap happens only when the first operand is a key and the second is not: "export
        // HKLM\Software out.reg" becomes FILE out.reg, KEY HKLM\Software. Two keys are taken as
        // FILE KEY.
        if (operands.size() == 2 && SplitRootedKey(operands[0], probe) &&
            !SplitRootedKey(operands[1], probe))
            std::swap(file, keyText);
        std::string path;
        if (!KeyArgument(keyText, path)) return 1;
        return Export(file, path);
    }
    if (op == "import") return Import(operands[0]);

    std::string path;
    if (!KeyArgument(operands[0], path)) return 1;
    const Options o = ReadOptions(line);
    if (op == "query") return Query(path, o);
    if (op == "add") return Add(path, o);
    // delete is the only command left.
    return Delete(path, o);
}
