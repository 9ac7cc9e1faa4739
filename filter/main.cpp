// veldana-filter: the filter that enforces the console's policy inside Squid.
//   veldana-filter acl [OPTIONS]        Squid external ACL helper (standard input/output)
//   veldana-filter rewrite [OPTIONS]    Squid URL-rewrite helper
//   veldana-filter check URL [--client ADDRESS [--user NAME]] [OPTIONS] [--json]
//                                       what the filter decides for URL (for that client:
//                                       its client group's policy), and why
//   veldana-filter squid-config [--rewrite] [--user] [--access-log FILE] [OPTIONS]
//                                       the lines to add to squid.conf (--user: the
//                                       external ACL is given the proxy user name too;
//                                       the access log keeps the filter's decisions)
//   veldana-filter report LOG... [--since TIME] [--client ADDRESS|BLOCK] [--group NAME]
//                        [--top N] [--shorten-clients] [--json]
//                                       the report over Squid's access logs (plain,
//                                       rotated or gzip-compressed)
//   veldana-filter bundle-key --out DIR  makes the installation's bundle signing key, once:
//                                       DIR/bundle.key (owner only) and DIR/bundle.pub
//   veldana-filter publish --key FILE --into DIR [--registry FILE] [--keep N]
//                                       writes the console's policy and databases as a
//                                       signed bundle into the served folder DIR
//   veldana-filter sync URL --key FILE --into DIR
//                                       fetches the bundle served at URL, checks it against
//                                       the public key and swaps it in as DIR/current
// OPTIONS: --registry FILE (the console's store; default: the installation's), or
//   --node DIR (a filter node: the policy, groups and databases of the set synced into DIR),
//   --fail closed|open (with no complete databases: block, the default, or allow),
//   --log FILE (blocked requests, when the console's LogSites is "1"; default: standard
//   error, which Squid writes to its cache.log), --at "YYYY-MM-DD HH:MM[:SS]" (decide at
//   that local time instead of the clock's). The helpers and squid-config still take
//   --client ADDRESS, to no effect: the helpers have each request's client from Squid.
// bundle-key, publish and sync exit 0 when done (or up to date), 1 on failure (said on
// standard error; sync leaves the node's current set as it was), 2 for a usage error.
// check exits 0 when the URL is allowed, 1 when it is blocked, 2 for a usage error or a URL
// that cannot be taken. report exits 0, 1 when a log could not be read (the report covers the
// others), 2 for a usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/inet.h"
#include "bundle/publish.h"
#include "bundle/signing.h"
#include "bundle/sync.h"
#include "dbread/client_groups.h"
#include "filter/filter.h"
#include "filter/resolver.h"
#include "filter/squid_helper.h"
#include "platform/locations.h"
#include "reports/access_log.h"
#include "reports/annotation.h"
#include "reports/report.h"
#include "reports/report_output.h"

namespace {

// The options every command takes. --client is still taken by the helpers and squid-config,
// for the command lines that give it, and has no effect there.
constexpr base::Option kRegistry{.name = "--registry",
                                 .value = "FILE",
                                 .values = 1,
                                 .help = "the console's store (default: the installation's)"};
constexpr base::Option kNode{
    .name = "--node",
    .value = "DIR",
    .values = 1,
    .help =
        "a filter node: decide with the set that sync keeps in DIR (its policy, client "
        "groups and databases), instead of a console's store"};
constexpr base::Option kFail{
    .name = "--fail",
    .values = 1,
    .help = "with no complete databases: block (closed, the default) or allow (open)",
    .choices = "closed|open"};
constexpr base::Option kLog{.name = "--log",
                            .value = "FILE",
                            .values = 1,
                            .help =
                                "the blocked requests, when the console's LogSites is \"1\" "
                                "(default: standard error, which Squid writes to its "
                                "cache.log)"};
constexpr base::Option kAt{
    .name = "--at",
    .value = "TIME",
    .values = 1,
    .help = "decide at this local time, \"YYYY-MM-DD HH:MM[:SS]\", not the clock's"};
constexpr base::Option kClient{.name = "--client", .values = 1, .kind = base::OptionKind::kHidden};
constexpr base::Option kHelp{.name = "--help", .kind = base::OptionKind::kHelp};

constexpr base::Option kHelperOptions[] = {kRegistry, kNode, kFail, kLog, kAt, kClient, kHelp};
constexpr base::Option kCheckOptions[] = {
    {.name = "--client",
     .value = "ADDRESS",
     .values = 1,
     .help = "decide for this client address (as Squid gives it): the first client group "
             "holding it applies its policy"},
    {.name = "--user",
     .value = "NAME",
     .values = 1,
     .help = "check, with --client: the client's proxy user name, which a group may hold; "
             "squid-config --user (no value): Squid gives the filter its user names (%un)"},
    kRegistry,
    kNode,
    kFail,
    kLog,
    kAt,
    {.name = "--json", .help = "JSON instead of text"},
    kHelp};
constexpr base::Option kSquidConfigOptions[] = {
    {.name = "--rewrite", .help = "a URL rewriter's lines instead of an external ACL's"},
    {.name = "--user", .help = "Squid gives the filter its user names (%un)"},
    {.name = "--access-log",
     .value = "FILE",
     .values = 1,
     .help = "the access log Squid writes with the filter's decisions, for the reports "
             "(without it, the access_log line is printed commented out)"},
    kRegistry,
    kNode,
    kFail,
    kLog,
    kAt,
    kClient,
    kHelp};
constexpr base::Option kReportOptions[] = {
    {.name = "--since",
     .value = "TIME",
     .values = 1,
     .help = "only the requests from this local time on, \"YYYY-MM-DD HH:MM[:SS]\""},
    {.name = "--client",
     .value = "ADDRESS|BLOCK",
     .values = 1,
     .help = "only the requests of this client address, CIDR block or range"},
    {.name = "--group",
     .value = "NAME",
     .values = 1,
     .help = "only the requests of this client group"},
    {.name = "--top",
     .value = "N",
     .values = 1,
     .help = "entries in each top table (default 20)",
     .whole = base::WholeRange{1, 10000}},
    {.name = "--shorten-clients",
     .help = "keep clients by network (IPv4 /24, IPv6 /48), not by address"},
    {.name = "--json", .help = "JSON instead of text"},
    kHelp};
constexpr base::Option kBundleKeyOptions[] = {
    {.name = "--out",
     .value = "DIR",
     .values = 1,
     .help = "bundle-key: where bundle.key and bundle.pub are made (never overwritten)"},
    kHelp};
constexpr base::Option kPublishOptions[] = {
    {.name = "--key",
     .value = "FILE",
     .values = 1,
     .help = "publish: the secret key (bundle.key); sync: the public key (bundle.pub)"},
    {.name = "--into",
     .value = "DIR",
     .values = 1,
     .help = "publish: the served bundle folder; sync: the node's folder"},
    kRegistry,
    {.name = "--keep",
     .value = "N",
     .values = 1,
     .help = "publish: keep the files of the last N manifests (default 5)",
     .whole = base::WholeRange{1, 1000}},
    kHelp};
constexpr base::Option kSyncOptions[] = {kPublishOptions[0], kPublishOptions[1], kHelp};
constexpr base::Command kCommands[] = {
    {"acl", "", kHelperOptions},          {"rewrite", "", kHelperOptions},
    {"check", "URL", kCheckOptions},      {"squid-config", "", kSquidConfigOptions},
    {"report", "LOG...", kReportOptions}, {"bundle-key", "", kBundleKeyOptions},
    {"publish", "", kPublishOptions},     {"sync", "URL", kSyncOptions},
};
constexpr base::Program kProgram{"veldana-filter", kCommands};

// The usage on standard error: in full when asked for, else after what was wrong with the
// command line.
int Usage(const std::string& error = {}) {
    if (!error.empty()) std::fprintf(stderr, "veldana-filter: %s\n", error.c_str());
    const auto form = error.empty() ? base::UsageForm::kWithOptions : base::UsageForm::kSynopsis;
    std::fputs(base::UsageText(kProgram, form).c_str(), stderr);
    return 2;
}

struct Arguments {
    std::string command;
    std::string url;
    std::string registry;
    std::string node;  // --node; empty: the registry store decides
    filter::FailMode fail = filter::FailMode::kClosed;
    std::string log;
    std::optional<std::time_t> at;
    bool json = false;
    bool rewrite = false;
    std::optional<std::string> client;  // check: the client's address, when given
    std::string user;                   // check: its user name
    bool withUser = false;              // squid-config --user
    std::string accessLog;              // squid-config --access-log; empty: not given
};

bool ParseTime(const std::string& text, std::time_t& out) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (!end || *end) {
        tm = std::tm{};
        end = strptime(text.c_str(), "%Y-%m-%d %H:%M", &tm);
    }
    if (!end || *end) return false;
    tm.tm_isdst = -1;
    out = std::mktime(&tm);
    return out != static_cast<std::time_t>(-1);
}

bool Parse(int argc, char** argv, Arguments& a, base::CommandLine& line, std::string& error) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!base::ParseCommandLine(kProgram, args, line, error)) return false;
    if (line.help) return true;
    a.command = line.command->name;
    if (!line.operands.empty()) a.url = line.operands[0];
    a.node = line.Value("--node");
    if (line.Has("--node") && (a.node.empty() || line.Has("--registry"))) {
        error = "--node: a folder, and no --registry with it";
        return false;
    }
    // The set's files are named by full paths (and squid-config prints the folder for Squid).
    if (!a.node.empty() && a.node.front() != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) a.node = std::string(cwd) + "/" + a.node;
    }
    a.registry = line.Value("--registry");
    if (a.registry.empty()) a.registry = platform::RegistryStorePath();
    a.fail = line.Value("--fail") == "open" ? filter::FailMode::kOpen : filter::FailMode::kClosed;
    a.log = line.Value("--log");
    if (line.Has("--at")) {
        std::time_t t;
        if (!ParseTime(line.Value("--at"), t)) {
            error = "--at: a local time \"YYYY-MM-DD HH:MM[:SS]\"";
            return false;
        }
        a.at = t;
    }
    a.json = line.Has("--json");
    a.rewrite = line.Has("--rewrite");
    if (a.command == "check") {
        if (line.Has("--client")) {
            dbread::AddressRange address;
            if (!dbread::ParseClientAddress(line.Value("--client"), address)) {
                error = "--client: an IPv4 or IPv6 address";
                return false;
            }
            a.client = line.Value("--client");
        }
        a.user = line.Value("--user");
        if (line.Has("--user") && !a.client) {
            error = "--user needs --client";
            return false;
        }
    } else {
        a.withUser = line.Has("--user");
        a.accessLog = line.Value("--access-log");
    }
    return true;
}

std::vector<std::string> CategoryNames(std::uint16_t bits, filter::ListChoice list) {
    const reports::CategorySet set = reports::CategorySetOfList(static_cast<int>(list));
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i)
        if (bits & (1u << i)) names.emplace_back(reports::CategoryName(set, i));
    return names;
}

const char* ListName(filter::ListChoice list) {
    switch (list) {
        case filter::ListChoice::kRestricted:
            return "restricted list";
        case filter::ListChoice::kApproved:
            return "approved list";
        case filter::ListChoice::kRestrictionsOnly:
            return "additional restrictions only";
        case filter::ListChoice::kApprovalsOnly:
            return "additional approvals only";
    }
    return "?";
}

const char* AccessName(filter::WebAccess access) {
    switch (access) {
        case filter::WebAccess::kFiltered:
            return "filtered";
        case filter::WebAccess::kFull:
            return "full";
        case filter::WebAccess::kNone:
            return "none";
    }
    return "?";
}

std::string Join(const std::vector<std::string>& parts, const char* between) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : between) + p;
    return out;
}

// The filter options a command line names.
filter::FilterOptions FilterOptionsOf(const Arguments& a,
                                      std::function<void(std::string_view)> note = nullptr) {
    filter::FilterOptions options;
    options.storePath = a.registry;
    options.failMode = a.fail;
    options.note = std::move(note);
    options.node = a.node;
    return options;
}

int Check(const Arguments& a) {
    filter::Filter f(FilterOptionsOf(a));
    f.Refresh(true);
    filter::RequestTarget target;
    std::string error;
    if (!filter::ParseRequestTarget(a.url, target, error)) {
        std::fprintf(stderr, "veldana-filter: %s: %s\n", a.url.c_str(), error.c_str());
        return 2;
    }
    filter::HostValues values = f.FindValues(target);
    if (f.HasDatabases() && filter::NeedsResolver(values, target)) {
        filter::HostResolver resolver;
        values.values = resolver.ResolveNow(target.host);
        values.source = "resolver";
    }
    const std::time_t when = a.at ? *a.at : std::time(nullptr);
    std::tm local{};
    localtime_r(&when, &local);
    const filter::Decision d =
        f.DecideAt(target, values, local, {a.client ? *a.client : "", a.user});
    const bool blocked = d.verdict == filter::Verdict::kBlock;
    const std::string blockUrl =
        blocked ? filter::BlockPageUrl(f.policy().redirect, target, d) : "";
    char moment[64];
    std::strftime(moment, sizeof moment, "%A %Y-%m-%d %H:%M", &local);
    std::vector<std::string> addresses;
    for (std::uint32_t v : d.values.values) addresses.push_back(base::DottedAddress(v));
    for (std::uint32_t v : d.values.cutValues)
        addresses.push_back(base::DottedAddress(v) + " (cut name)");

    if (a.json) {
        nlohmann::json j = {
            {"url", a.url},
            {"canonical", target.canonical},
            {"host", target.host},
            {"path", target.path},
            {"values", addresses},
            {"valuesFrom", d.values.source},
            {"time", moment},
            {"period", d.leisure ? "leisure" : "work"},
            {"access", AccessName(d.access)},
            {"list", static_cast<int>(d.list)},
            {"listName", ListName(d.list)},
            {"mask", d.mask},
            {"verdict", blocked ? "blocked" : "allowed"},
            {"rule", d.rule},
            {"reason", d.reason},
            {"matched", d.matched},
            {"categories", d.categories},
            {"categoryNames", CategoryNames(d.categories, d.list)},
            {"blockPage", blockUrl},
            {"databases", f.HasDatabases()},
            {"client", a.client ? nlohmann::json(*a.client) : nlohmann::json(nullptr)},
            {"user", a.user.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.user)},
            {"group", d.group.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.group)},
            {"groupNumber",
             d.group.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.groupNumber)},
            {"groupsLeftOut", f.groupProblems()},
        };
        std::printf("%s\n", j.dump(2).c_str());
    } else {
        std::printf("URL:        %s\n", a.url.c_str());
        if (target.canonical != a.url) std::printf("stands for: %s\n", target.canonical.c_str());
        std::printf("host:       %s%s%s\n", target.host.c_str(),
                    target.path.empty() ? "" : ", path ", target.path.c_str());
        std::printf("values:     %s%s%s\n",
                    addresses.empty() ? "none" : Join(addresses, ", ").c_str(),
                    d.values.source.empty() ? "" : " from ", d.values.source.c_str());
        std::printf("period:     %s (%s)\n", d.leisure ? "leisure time" : "work time", moment);
        if (a.client) {
            std::printf("client:     %s%s%s\n", a.client->c_str(), a.user.empty() ? "" : ", user ",
                        a.user.c_str());
            if (d.group.empty())
                std::printf("group:      none: the console's policy\n");
            else
                std::printf("group:      %s (number %d in the order)\n", d.group.c_str(),
                            d.groupNumber);
        }
        for (const std::string& problem : f.groupProblems())
            std::printf("left out:   %s\n", problem.c_str());
        std::printf("access:     %s; list: %s; categories 0x%04X\n", AccessName(d.access),
                    ListName(d.list), d.mask);
        std::printf("decision:   %s (%s): %s\n", blocked ? "blocked" : "allowed", d.rule.c_str(),
                    d.reason.c_str());
        if (!d.matched.empty()) std::printf("entry:      %s\n", d.matched.c_str());
        if (d.categories)
            std::printf("categories: %s\n",
                        Join(CategoryNames(d.categories, d.list), ", ").c_str());
        if (!blockUrl.empty()) std::printf("block page: %s\n", blockUrl.c_str());
    }
    return blocked ? 1 : 0;
}

std::string SelfPath() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "veldana-filter";
}

int SquidConfig(const Arguments& a) {
    filter::Filter f(FilterOptionsOf(a));
    f.Refresh(true);
    std::string helper = SelfPath() + (a.rewrite ? " rewrite" : " acl") +
                         (a.node.empty() ? " --registry " + a.registry : " --node " + a.node);
    if (a.fail == filter::FailMode::kOpen) helper += " --fail open";
    if (!a.log.empty()) helper += " --log " + a.log;
    std::string page = f.policy().redirect;
    std::printf(
        "# The Veldana filter: add these lines to squid.conf, before the http_access lines\n"
        "# that allow your clients.\n");
    if (a.rewrite) {
        std::printf("url_rewrite_program %s\n", helper.c_str());
        std::printf("url_rewrite_children 16 startup=2 idle=1 concurrency=32\n");
        std::printf(
            "# (CONNECT requests are not rewritten: the external ACL form covers HTTPS.\n"
            "# Squid logs nothing of a rewriter's answers: the reports need the external ACL.)\n");
        return 0;
    }
    if (a.withUser)
        std::printf(
            "# %%un is the proxy user name (\"-\" without authentication), which client "
            "groups may hold.\n");
    std::printf(
        "external_acl_type veldana concurrency=32 children-max=8 ttl=0 negative_ttl=0 "
        "%%>ru %%>a %%>rm%s %s\n",
        a.withUser ? " %un" : "", helper.c_str());
    std::printf("acl veldana_allows external veldana\n");
    if (page.empty()) {
        std::printf(
            "# No block page is published yet (RedirectedSite): Squid shows its own page.\n");
    } else {
        std::printf("deny_info 302:%s%curl=%%u&reason=%%o veldana_allows\n", page.c_str(),
                    page.find('?') == std::string::npos ? '?' : '&');
    }
    std::printf("http_access deny !veldana_allows\n");
    // Squid's native fields first, so that other tools still read the log, then the filter's
    // decision (the helper's log=). The access_log line replaces the one in use (Squid's
    // default, when there is none): two lines writing one file would mix two formats in it,
    // so it is left commented out unless --access-log names the file.
    std::printf("# The filter's decisions in the access log, for veldana-filter report.\n");
    std::printf("logformat %s %s\n", std::string(reports::kLogFormatName).c_str(),
                std::string(reports::kLogFormatCodes).c_str());
    if (a.accessLog.empty())
        std::printf(
            "# In place of your access_log line (or of Squid's default, when there is none):\n"
            "# access_log stdio:%s logformat=%s\n",
            std::string(reports::kDefaultAccessLog).c_str(),
            std::string(reports::kLogFormatName).c_str());
    else
        std::printf("access_log stdio:%s logformat=%s\n", a.accessLog.c_str(),
                    std::string(reports::kLogFormatName).c_str());
    return 0;
}

// The report over the access logs given; a log that cannot be read is named and the others
// still count.
int Report(const base::CommandLine& line) {
    reports::ReportOptions options;
    if (line.Has("--since")) {
        std::time_t t;
        if (!ParseTime(line.Value("--since"), t))
            return Usage("--since: a local time \"YYYY-MM-DD HH:MM[:SS]\"");
        options.since = t;
    }
    if (line.Has("--client")) {
        dbread::AddressRange range;
        std::string error;
        if (!dbread::ParseAddressMember(line.Value("--client"), range, error))
            return Usage("--client: " + error);
        options.client = range;
    }
    options.group = line.Value("--group");
    if (line.Has("--group") && options.group.empty()) return Usage("--group: a group's name");
    const reports::ClientForm clients = line.Has("--shorten-clients")
                                            ? reports::ClientForm::kShortened
                                            : reports::ClientForm::kAddress;
    options.clients = clients;
    const std::size_t top =
        line.Has("--top") ? static_cast<std::size_t>(line.Last("--top")->whole) : 20;

    reports::ReportBuilder builder(options);
    std::vector<reports::FileResult> files;
    bool allRead = true;
    for (const std::string& path : line.operands) {
        reports::FileResult result{path, {}};
        if (!builder.AddFile(path, result.error)) {
            std::fprintf(stderr, "veldana-filter: %s: %s\n", path.c_str(), result.error.c_str());
            allRead = false;
        }
        files.push_back(std::move(result));
    }
    const reports::Report report = builder.Build(top);
    const std::string text = line.Has("--json") ? reports::ReportJson(report, files, clients)
                                                : reports::ReportText(report, files, clients);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return allRead ? 0 : 1;
}

// bundle-key, publish and sync.
int Bundle(const Arguments& a, const base::CommandLine& line) {
    std::string error;
    auto fail = [&] {
        std::fprintf(stderr, "veldana-filter %s: %s\n", a.command.c_str(), error.c_str());
        return 1;
    };
    if (a.command == "bundle-key") {
        if (!line.Has("--out")) return Usage("bundle-key needs --out DIR");
        if (!bundle::MakeKeyPair(line.Value("--out"), error)) return fail();
        std::printf("made %s/%s and %s/%s\n", line.Value("--out").c_str(),
                    std::string(bundle::kSecretKeyFile).c_str(), line.Value("--out").c_str(),
                    std::string(bundle::kPublicKeyFile).c_str());
        return 0;
    }
    if (!line.Has("--key") || !line.Has("--into"))
        return Usage(a.command + " needs --key FILE and --into DIR");
    if (a.command == "publish") {
        bundle::PublishOptions options;
        options.store = a.registry;
        options.keyPath = line.Value("--key");
        options.into = line.Value("--into");
        if (line.Has("--keep")) options.keep = static_cast<int>(line.Last("--keep")->whole);
        bundle::PublishResult result;
        if (!bundle::Publish(options, result, error)) return fail();
        if (result.unchanged)
            std::printf("unchanged: version %llu stays\n",
                        static_cast<unsigned long long>(result.version));
        else
            std::printf("published version %llu (%d new file%s)\n",
                        static_cast<unsigned long long>(result.version), result.filesAdded,
                        result.filesAdded == 1 ? "" : "s");
        return 0;
    }
    bundle::SyncOptions options;
    options.url = a.url;
    options.publicKeyPath = line.Value("--key");
    options.into = line.Value("--into");
    bundle::SyncResult result;
    if (!bundle::Sync(options, result, error)) return fail();
    if (result.updated)
        std::printf("synced version %llu (%d file%s fetched, %llu bytes)\n",
                    static_cast<unsigned long long>(result.version), result.filesFetched,
                    result.filesFetched == 1 ? "" : "s",
                    static_cast<unsigned long long>(result.bytesFetched));
    else
        std::printf("up to date at version %llu\n",
                    static_cast<unsigned long long>(result.version));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    Arguments a;
    base::CommandLine line;
    std::string error;
    if (!Parse(argc, argv, a, line, error)) return Usage(error);
    if (line.help) return Usage();
    if (a.command == "report") return Report(line);
    if (a.command == "bundle-key" || a.command == "publish" || a.command == "sync")
        return Bundle(a, line);
    if (a.command == "check") return Check(a);
    if (a.command == "squid-config") return SquidConfig(a);

    int logFd = STDERR_FILENO;
    if (!a.log.empty()) {
        logFd = ::open(a.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (logFd < 0) {
            std::fprintf(stderr, "veldana-filter: cannot open %s: %s\n", a.log.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    auto note = [](std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    };
    filter::Filter f(FilterOptionsOf(a, note));
    f.Refresh(true);
    filter::HostResolver resolver;
    filter::HelperOptions options;
    options.kind =
        a.command == "rewrite" ? filter::HelperKind::kUrlRewrite : filter::HelperKind::kExternalAcl;
    options.failMode = a.fail;
    options.at = a.at;
    options.logBlocked = [logFd](const std::string& line) {
        std::string text = line + "\n";
        [[maybe_unused]] ssize_t n = ::write(logFd, text.data(), text.size());
    };
    options.note = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    return filter::RunSquidHelper(f, resolver, options, STDIN_FILENO, STDOUT_FILENO);
}
