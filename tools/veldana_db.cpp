// veldana-db: the administrator's inspector for the filter databases (VeldaNOT.BIN, ...).
//   veldana-db info FILE                     header, table descriptors, counts, indexes
//   veldana-db dump FILE                     every address index entry, then the name index
//   veldana-db lookup FILE ADDRESS [PATH]    the address index entry (by bucket), the path
//                                            items that apply to PATH, and the name index
//   veldana-db lookup FILE NAME              the name index entries (by binary search) of
//                                            NAME and its parent domains, as domains are
//                                            stored (labels reversed), plain and restricted
// On a DNS resolving database (DNSHASH.DAT, told by its first bytes):
//   veldana-db info FILE                     header, buckets, records, longest ring
//   veldana-db dump FILE                     every record: name, address, bucket, next
//   veldana-db lookup FILE NAME              the record of NAME, found by hash and ring
// --json (anywhere) prints JSON instead of text. Exit status 0 on success, 1 when the file
// cannot be read or is damaged (the reason on stderr), 2 for a usage error.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/inet.h"
#include "dbread/dns_hash_reader.h"
#include "dbread/record_reader.h"
#include "tools/db_reports.h"

namespace {

constexpr base::Option kOptions[] = {
    {.name = "--json", .help = "JSON instead of text"},
    {.name = "-h", .kind = base::OptionKind::kHelp},
    {.name = "--help", .kind = base::OptionKind::kHelp},
};
constexpr base::Command kCommands[] = {
    {"info", "FILE", kOptions},
    {"dump", "FILE", kOptions},
    {"lookup", "FILE ADDRESS|NAME [PATH]", kOptions},
};
constexpr base::Program kProgram{"veldana-db", kCommands};

// The usage on standard error: in full when asked for, else after what was wrong with the
// command line.
int Usage(const std::string& error = {}) {
    if (!error.empty()) std::fprintf(stderr, "veldana-db: %s\n", error.c_str());
    const auto form = error.empty() ? base::UsageForm::kWithOptions : base::UsageForm::kSynopsis;
    std::fputs(base::UsageText(kProgram, form).c_str(), stderr);
    std::fputs(
        "ADDRESS is a dotted IPv4 address; PATH (with an ADDRESS) is a URL path whose\n"
        "matching path items are shown. NAME is a host or domain name (www.example.com).\n",
        stderr);
    return 2;
}

constexpr const char* kPathWithoutAddress = "a PATH goes with an ADDRESS only";

// The same commands on a DNSHASH.DAT.
int DnsHashCommand(const std::string& command, const std::vector<std::string>& operands,
                   bool json) {
    const std::string& file = operands[0];
    if (command == "lookup" && operands.size() != 2) return Usage(kPathWithoutAddress);
    dbread::DnsHashImage image;
    std::string out, error;
    if (!dbread::OpenDnsHashFile(file, image, error)) {
        std::fprintf(stderr, "veldana-db: %s: damaged or not a DNS database: %s\n", file.c_str(),
                     error.c_str());
        return 1;
    }
    bool ok = false;
    if (command == "info")
        ok = json ? dbreports::DnsHashInfoJson(image, out, error)
                  : dbreports::DnsHashInfoText(image, out, error);
    else if (command == "dump")
        ok = json ? dbreports::DnsHashDumpJson(image, out, error)
                  : dbreports::DnsHashDumpText(image, out, error);
    else
        ok = json ? dbreports::DnsHashLookupJson(image, operands[1], out, error)
                  : dbreports::DnsHashLookupText(image, operands[1], out, error);
    if (!ok) {
        std::fprintf(stderr, "veldana-db: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    base::CommandLine line;
    std::string why;
    if (args.empty()) return Usage();
    if (!base::ParseCommandLine(kProgram, args, line, why)) return Usage(why);
    if (line.help) return Usage();
    const std::string command(line.command->name);
    const std::vector<std::string>& operands = line.operands;
    const bool json = line.Has("--json");
    if (dbread::HasDnsHashMagic(operands[0])) return DnsHashCommand(command, operands, json);
    std::uint32_t address = 0;
    if (operands.size() == 3 && !base::ParseDottedAddress(operands[1], address))
        return Usage(kPathWithoutAddress);

    const std::string& file = operands[0];
    std::vector<std::uint8_t> bytes;
    std::string error;
    dbread::DatabaseImage image;
    if (!dbread::LoadFile(file, bytes, error)) {
        std::fprintf(stderr, "veldana-db: %s\n", error.c_str());
        return 1;
    }
    if (!dbread::OpenImage(bytes, image, error)) {
        std::fprintf(stderr, "veldana-db: %s: damaged or not a database: %s\n", file.c_str(),
                     error.c_str());
        return 1;
    }

    const auto format = json ? dbreports::ReportFormat::kJson : dbreports::ReportFormat::kText;
    std::string out;
    bool ok = false;
    if (command == "info") {
        ok = dbreports::ReportInfo(image, format, out, error);
    } else if (command == "dump") {
        ok = dbreports::ReportDump(image, format, out, error);
    } else {
        std::optional<std::string_view> path;
        if (operands.size() == 3) path = operands[2];
        ok = dbreports::ReportLookup(image, operands[1], path, format, out, error);
    }
    if (!ok) {
        std::fprintf(stderr, "veldana-db: %s: damaged index: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
