/*
 * Builds the update server's settings and its answers to requests. ParseArguments hands the
 * command line to the base parser, applies each option through ApplyOption, which reads a --config
 * file by calling ParseConfigLines and so back into ApplyOption, and then FinishConfig joins the
 * --name values, held in a map until that point, to their files. A request head goes through
 * ParseRequestHead and then BuildResponse, which serves a numbered download with the vd-* headers
 * or, with a bundle folder, the manifest and digest-named files with validators, conditions and
 * ranges. Every file is opened by OpenServedFile and handed back in the Response as a descriptor
 * with a length and an offset, and LogLine formats one line per request.
 */
#include "updateserver/update_server.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/arguments.h"
#include "base/ascii.h"
#include "base/hex.h"

namespace updateserver {
namespace {

// Token characters are visible ASCII other than the separators listed here; method and header
// names must consist of them, so "Content-Type" passes and "Content Type" fails at its space.
bool IsTokenChar(char c) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// Refuses control bytes and DEL but lets bytes of 0x80 and above through. Because CR and LF are
// refused, a value that passes stays on one header line. Empty text passes, so callers that need a
// value test for empty themselves.
bool IsPrintableText(std::string_view text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// Empty text is false, so "/filedown/" with nothing after it yields no download number.
bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), base::IsDigit);
}

// A path without a slash is its own base name; a path ending in a slash gives an empty name, which
// FinishConfig refuses.
std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "NUMBER=VALUE" with a download number of 1 to 15 digits.
bool SplitNumbered(std::string_view text, std::string& number, std::string& value) {
    // Splits at the first '=', so the value may itself hold '=': "16=a=b" gives number "16" and
    // value "a=b". The number is kept as text, so "016" and "16" are different keys, and its
    // 15-digit bound matches the one in DownloadNumber, so any configured number can be requested.
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    number = std::string(text.substr(0, eq));
    value = std::string(text.substr(eq + 1));
    return AllDigits(number) && number.size() <= 15 && !value.empty();
}

// The command line's options; a config file holds the same, without the dashes. The options
// with a whole number have their ranges here.
enum Setting {
    // Each enumerator is the id of one kOptions entry, and ApplyOption casts option.id back to
    // this type to choose its case.
    kConfig,
    kListen,
    kFrom,
    kFile,
    kName,
    kUpgrade,
    kMessage,
    kLog,
    kPortFile,
    kRate,
    kBundle,
    kUser,
    kHeadTimeout,
    kIdle,
    kMinRate,
    kMaxConnections,
    kMaxPerAddress,
    kRetryAfter,
    kWorkers,
};
// The whole-number ranges are checked by base::CheckOptionValue before ApplyOption stores the
// value, and the largest bound, 999,999,999, fits an int, so the casts in ApplyOption cannot
// overflow.
constexpr base::Option kOptions[] = {
    {.name = "--config",
     .value = "FILE",
     .values = 1,
     .help = "read options from FILE, one a line without the dashes (later wins)",
     .kind = base::OptionKind::kRepeatable,
     .id = kConfig},
    {.name = "--listen",
     .value = "HOST:PORT",
     .values = 1,
     .help = "the address to listen on (default 127.0.0.1:8080); port 0 picks a free port",
     .id = kListen},
    {.name = "--from",
     .value = "DIR",
     .values = 1,
     .help = "serve the four list files of DIR under the console's numbers",
     .id = kFrom},
    {.name = "--file",
     .value = "NUMBER=PATH",
     .values = 1,
     .help = "serve PATH as download NUMBER",
     .kind = base::OptionKind::kRepeatable,
     .id = kFile},
    {.name = "--name",
     .value = "NUMBER=NAME",
     .values = 1,
     .help = "the vd-filename of NUMBER (default: the base name of its PATH)",
     .kind = base::OptionKind::kRepeatable,
     .id = kName},
    {.name = "--upgrade",
     .value = "Y|N",
     .values = 1,
     .help = "the vd-upgrade value (default N)",
     .id = kUpgrade},
    {.name = "--message",
     .value = "TEXT",
     .values = 1,
     .help = "the vd-message value (default OK)",
     .id = kMessage},
    {.name = "--log",
     .value = "FILE",
     .values = 1,
     .help = "append the request log to FILE (default: standard error)",
     .id = kLog},
    {.name = "--port-file",
     .value = "FILE",
     .values = 1,
     .help = "write the bound port to FILE once listening",
     .id = kPortFile},
    {.name = "--rate",
     .value = "BYTES",
     .values = 1,
     .help = "send each file at most BYTES per second; 0: no limit (default)",
     .whole = base::WholeRange{0, 999'999'999},
     .id = kRate},
    {.name = "--bundle",
     .value = "DIR",
     .values = 1,
     .help = "serve DIR's manifest and files/<sha256> as /manifest and /files/<sha256>",
     .id = kBundle},
    {.name = "--user",
     .value = "NAME",
     .values = 1,
     .help = "when started as root, switch to NAME once the port is bound",
     .id = kUser},
    {.name = "--head-timeout",
     .value = "SECONDS",
     .values = 1,
     .help = "a request head must be whole this soon (default 10)",
     .whole = base::WholeRange{1, 3600},
     .id = kHeadTimeout},
    {.name = "--idle",
     .value = "SECONDS",
     .values = 1,
     .help = "the window over which a body must move (default 20)",
     .whole = base::WholeRange{1, 86400},
     .id = kIdle},
    {.name = "--min-rate",
     .value = "BYTES",
     .values = 1,
     .help = "how fast a body must move on average over the window; 0: off (default 1024)",
     .whole = base::WholeRange{0, 999'999'999},
     .id = kMinRate},
    {.name = "--max-connections",
     .value = "N",
     .values = 1,
     .help = "connections served at once, in total (default 4096)",
     .whole = base::WholeRange{1, 1'000'000},
     .id = kMaxConnections},
    {.name = "--max-per-address",
     .value = "N",
     .values = 1,
     .help = "connections served at once from one client address (default 64)",
     .whole = base::WholeRange{1, 1'000'000},
     .id = kMaxPerAddress},
    {.name = "--retry-after",
     .value = "SECONDS",
     .values = 1,
     .help = "told to a client refused with 503 (default 30)",
     .whole = base::WholeRange{1, 86400},
     .id = kRetryAfter},
    {.name = "--workers",
     .value = "N",
     .values = 1,
     .help = "event loops; 0: one per processor (default)",
     .whole = base::WholeRange{0, 64},
     .id = kWorkers},
};
// A single command with an empty name carries every option; kProgram drives both the parser and
// the usage text.
constexpr base::Command kCommandLine[] = {{"", "", kOptions}};
constexpr base::Program kProgram{"veldana-update-server", kCommandLine};

// Declared ahead because ApplyOption and ParseConfigLines call each other when a --config option
// is met.
bool ApplyOption(const base::Option& option, const std::string& value, ServerConfig& config,
                 std::map<std::string, std::string>& names, std::string& error, int depth);

bool ParseConfigLines(std::string_view text, ServerConfig& config,
                      std::map<std::string, std::string>& names, std::string& error, int depth) {
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Advances past the line before handling it, so a last line without a newline is still
        // read and the loop then ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        // Drops the CR of a CRLF line ending, which the binary read keeps.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t start = line.find_first_not_of(" \t");
        // A '#' counts as a comment only in first place; later on a line it belongs to the value.
        if (start == std::string_view::npos || line[start] == '#') continue;
        line = line.substr(start);
        std::size_t gap = line.find_first_of(" \t");
        std::string_view option = line.substr(0, gap);
        std::string value;
        if (gap != std::string_view::npos) {
            std::string_view rest = line.substr(gap);
            std::size_t v = rest.find_first_not_of(" \t");
            if (v != std::string_view::npos) {
                rest = rest.substr(v);
                // The text starts with a non-blank here, so find_last_not_of finds a position and
                // the cut only removes trailing blanks.
                rest = rest.substr(0, rest.find_last_not_of(" \t") + 1);
                value = std::string(rest);
            }
        }
        // Adds the dashes so a config line is looked up in the same table as the command line:
        // "file" finds "--file".
        const base::Option* known = base::FindOption(kOptions, "--" + std::string(option));
        // The error is set before the combined test so that the "line N: " prefix below covers
        // both an unknown option and one ApplyOption refused.
        if (!known) error = std::string(option) + ": unknown option";
        if (!known || !ApplyOption(*known, value, config, names, error, depth)) {
            error = "line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
    }
    return true;
}

// Checks the value against the option's declared form first, which also yields the number for
// options with a range, then stores it. A single option given again overwrites the earlier value,
// so the later one wins; depth counts how many config files enclose this option.
bool ApplyOption(const base::Option& option, const std::string& value, ServerConfig& config,
                 std::map<std::string, std::string>& names, std::string& error, int depth) {
    std::int64_t whole = 0;
    if (!base::CheckOptionValue(option, value, whole, error)) return false;
    std::string number, rest;
    switch (static_cast<Setting>(option.id)) {
        case kListen: {
            // Splits at the last colon so a bracketed IPv6 host keeps its own colons: "[::1]:8080"
            // gives port 8080 and, after the brackets are removed below, host "::1". A colon in
            // first place means an empty host and is refused; port 0 is accepted.
            const std::size_t colon = value.rfind(':');
            std::int64_t port = 0;
            if (colon == std::string::npos || colon == 0 ||
                !base::ParseWholeNumber(std::string_view(value).substr(colon + 1), {0, 65535},
                                        port)) {
                error = "--listen wants HOST:PORT";
                return false;
            }
            config.listenPort = static_cast<int>(port);
            std::string host = value.substr(0, colon);
            // Needs more than two characters, so "[]" is kept as it stands.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            config.listenHost = host;
            break;
        }
        case kFile:
            if (!SplitNumbered(value, number, rest)) {
                error = "--file wants NUMBER=PATH";
                return false;
            }
            // A repeated --file for the same number replaces only the path; a name set for it
            // stays.
            config.files[number].path = rest;
            break;
        case kName:
            if (!SplitNumbered(value, number, rest) || !IsPrintableText(rest)) {
                error = "--name wants NUMBER=NAME";
                return false;
            }
            // Kept apart until FinishConfig because a --name may come before the --file it names.
            names[number] = rest;
            break;
        case kUpgrade:
            // Any non-empty printable text is accepted here, not only Y or N; it is sent as the
            // vd-upgrade header.
            if (value.empty() || !IsPrintableText(value)) {
                error = "--upgrade wants Y or N";
                return false;
            }
            config.upgrade = value;
            break;
        case kMessage:
            // An empty message passes; only control bytes are refused, so the header cannot be
            // split.
            if (!IsPrintableText(value)) {
                error = "--message must be one line of text";
                return false;
            }
            config.message = value;
            break;
        case kLog:
            config.logPath = value;
            break;
        case kPortFile:
            config.portFile = value;
            break;
        case kRate:
            // The value was already held to 0 through 999,999,999 by CheckOptionValue.
            config.rateBytesPerSecond = static_cast<std::uint64_t>(whole);
            break;
        case kHeadTimeout:
            config.headSeconds = static_cast<int>(whole);
            break;
        case kIdle:
            config.idleSeconds = static_cast<int>(whole);
            break;
        case kMinRate:
            config.minRateBytesPerSecond = static_cast<std::uint64_t>(whole);
            break;
        case kMaxConnections:
            config.maxConnections = static_cast<int>(whole);
            break;
        case kMaxPerAddress:
            config.maxPerAddress = static_cast<int>(whole);
            break;
        case kRetryAfter:
            config.retryAfterSeconds = static_cast<int>(whole);
            break;
        case kBundle:
            if (value.empty()) {
                error = "--bundle wants a folder";
                return false;
            }
            config.bundleDir = value;
            break;
        case kWorkers:
            config.workers = static_cast<int>(whole);
            break;
        case kUser:
            if (value.empty() || !IsPrintableText(value)) {
                error = "--user wants a user name";
                return false;
            }
            config.user = value;
            break;
        // Points four fixed numbers at four file names inside the folder. An entry already made
        // for one of those numbers keeps its name and has its path replaced, so between --from and
        // --file for the same number the later one wins.
        case kFrom: {
            // A folder that veldana-list import (or anyone) filled with the four list files.
            if (value.empty()) {
                error = "--from wants a folder";
                return false;
            }
            const std::pair<const char*, const char*> kLists[] = {{"43", "VELDA.NOT"},
                                                                  {"16", "VELDA.YES"},
                                                                  {"22", "DNSRAW.YES"},
                                                                  {"21", "DNSRAW.NOT"}};
            for (const auto& [n, name] : kLists) config.files[n].path = value + "/" + name;
            break;
        }
        case kConfig: {
            // The command line's options are applied at depth 0 and every config file raises it by
            // one, so five files nested inside each other are read and a sixth is refused. A file
            // that names itself also stops here instead of recursing without end.
            if (depth > 4) {
                error = "config files nest too deep";
                return false;
            }
            // Read in binary so CR bytes reach ParseConfigLines, which strips them per line.
            std::ifstream in(value, std::ios::binary);
            if (!in) {
                error = "cannot read " + value;
                return false;
            }
            std::stringstream text;
            text << in.rdbuf();
            if (!ParseConfigLines(text.str(), config, names, error, depth + 1)) {
                error = value + ": " + error;
                return false;
            }
            break;
        }
    }
    return true;
}

// Must run once after every option is applied. It gives each --name to its file, fails on a name
// whose number has no file, and falls back to the base name of the path, so
// "16=/srv/lists/VELDA.YES" without a --name is sent as "VELDA.YES". Each file ends up with a
// non-empty printable name because it goes into the vd-filename header.
bool FinishConfig(ServerConfig& config, const std::map<std::string, std::string>& names,
                  std::string& error) {
    for (const auto& [number, name] : names) {
        auto it = config.files.find(number);
        if (it == config.files.end()) {
            error = "--name " + number + " has no --file";
            return false;
        }
        it->second.name = name;
    }
    for (auto& [number, file] : config.files) {
        if (file.name.empty()) file.name = BaseName(file.path);
        if (file.name.empty() || !IsPrintableText(file.name)) {
            error = "file " + number + " needs a printable name";
            return false;
        }
    }
    return true;
}

// ---- responses

std::string Reason(int status) {
    // Statuses without a case here get the phrase "Error".
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 304:
            return "Not Modified";
        case 416:
            return "Range Not Satisfiable";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Makes text fit inside the log's quoted fields: control bytes, bytes of 0x7F and above, quotes
// and backslashes become \xHH with upper-case digits, so a tab is written "\x09" and no value can
// close its quotes or end the line early.
std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
            out += "\\x";
            base::AppendHexByte(out, b, base::HexCase::kUpper);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// ---- the bundle folder: validators, conditions and ranges

bool IsLowerHexDigit(char c) {
    // Only lower-case digits match, so a digest written in upper case is not a bundle path.
    return base::IsDigit(c) || (c >= 'a' && c <= 'f');
}

// The path of a target without the absolute form's scheme and host; empty when malformed.
std::string_view TargetPath(std::string_view target) {
    if (base::StartsWithIgnoreCase(target, "http://")) {
        target.remove_prefix(7);
        std::size_t slash = target.find('/');
        if (slash == 0 || slash == std::string_view::npos) return {};
        target.remove_prefix(slash);
    }
    return target;
}

// The opaque part of an entity tag (quotes included) and whether it is weak; false when
// `text` is not one.
bool SplitEntityTag(std::string_view text, std::string_view& opaque, bool& weak) {
    // Splits off a "W/" prefix and then wants one quoted string with no quote inside. For W/"abc"
    // the opaque part is "abc" with its quotes and weak is true; abc without quotes is refused.
    weak = text.substr(0, 2) == "W/";
    if (weak) text.remove_prefix(2);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"' ||
        text.substr(1, text.size() - 2).find('"') != std::string_view::npos)
        return false;
    opaque = text;
    return true;
}

// If-None-Match: "*" or a list of tags, compared weakly (the W/ prefix ignored on both sides).
bool NoneMatchHits(std::string_view header, std::string_view etag) {
    // Our own tag must parse, or nothing matches. Each comma-separated item is trimmed of blanks;
    // "*" matches any tag, and any other item matches when its opaque part equals ours, whatever
    // either side's W/ prefix is. With our tag "abc" quoted, the header "x", W/"abc" matches on
    // its second item.
    std::string_view ours;
    bool ourWeak = false;
    if (!SplitEntityTag(etag, ours, ourWeak)) return false;
    while (!header.empty()) {
        std::size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        std::size_t a = item.find_first_not_of(" \t");
        if (a == std::string_view::npos) continue;
        item = item.substr(a, item.find_last_not_of(" \t") - a + 1);
        if (item == "*") return true;
        std::string_view theirs;
        bool weak = false;
        if (SplitEntityTag(item, theirs, weak) && theirs == ours) return true;
    }
    return false;
}

// Header names compare without case, and the first of repeated headers is the one returned.
const std::string* FindHeader(const HttpRequest& request, std::string_view name) {
    for (const auto& [n, v] : request.headers)
        if (base::EqualsIgnoreCase(n, name)) return &v;
    return nullptr;
}

// At most 18 digits, so value * 10 + digit stays below 10^18 and cannot overflow 64 bits.
bool ParseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 18 || !AllDigits(text)) return false;
    value = 0;
    for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
}

enum class RangeAnswer { kWhole, kPart, kUnsatisfiable };
// One "bytes=" range of a file of `size` bytes, as [first, first + length). Several ranges,
// or a header that does not parse, give the whole file.
RangeAnswer ParseRange(std::string_view header, std::uint64_t size, std::uint64_t& first,
                       std::uint64_t& length) {
    // Cases on a 1000-byte file: "bytes=-500" gives first 500 and length 500, "bytes=100-" gives
    // 100 and 900, "bytes=900-2000" is cut to the last byte and gives 900 and 100, and
    // "bytes=1000-" is unsatisfiable. The unit is matched without case.
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size() ||
        !base::EqualsIgnoreCase(header.substr(0, kUnit.size()), kUnit))
        return RangeAnswer::kWhole;
    std::string_view range = header.substr(kUnit.size());
    std::size_t a = range.find_first_not_of(" \t");
    if (a == std::string_view::npos) return RangeAnswer::kWhole;
    range = range.substr(a, range.find_last_not_of(" \t") - a + 1);
    if (range.find(',') != std::string_view::npos) return RangeAnswer::kWhole;
    std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return RangeAnswer::kWhole;
    std::string_view from = range.substr(0, dash), to = range.substr(dash + 1);
    std::uint64_t x = 0, y = 0;
    if (from.empty()) {  // the last N bytes
        if (!ParseDecimal(to, y)) return RangeAnswer::kWhole;
        // A suffix of zero bytes, or any suffix of an empty file, selects nothing.
        if (y == 0 || size == 0) return RangeAnswer::kUnsatisfiable;
        length = std::min(y, size);
        first = size - length;
        return RangeAnswer::kPart;
    }
    if (!ParseDecimal(from, x)) return RangeAnswer::kWhole;
    if (to.empty()) {
        // An open end means through the last byte; for an empty file y becomes 0, but the start
        // check below makes the range unsatisfiable first.
        y = size == 0 ? 0 : size - 1;
    } else if (!ParseDecimal(to, y) || y < x) {
        return RangeAnswer::kWhole;
    }
    if (x >= size) return RangeAnswer::kUnsatisfiable;
    first = x;
    // Cuts an end beyond the file back to its last byte, so the length never runs past size.
    length = std::min(y, size - 1) - x + 1;
    return RangeAnswer::kPart;
}

// If-Range: a strong tag equal to ours, or the date of Last-Modified exactly.
bool IfRangeHolds(std::string_view header, std::string_view etag, std::time_t modified) {
    // A tag must be strong on both sides and equal; anything that is not a tag is read as a date
    // and must equal Last-Modified exactly, not merely come after it. When this fails the caller
    // sends the whole file.
    std::string_view theirs, ours;
    bool weak = false, ourWeak = false;
    if (SplitEntityTag(header, theirs, weak))
        return !weak && SplitEntityTag(etag, ours, ourWeak) && !ourWeak && theirs == ours;
    std::time_t t = 0;
    return ParseHttpDate(header, t) && t == modified;
}

// A file of the bundle folder, answered with its validators, conditions and ranges.
Response BundleResponse(const ServerConfig& config, const HttpRequest& request,
                        const std::string& name, std::time_t now) {
    // Opens the bundle file relative to bundleDir; name comes from BundlePath, so it is "manifest"
    // or "files/" plus a digest.
    std::string why;
    base::Descriptor file = OpenServedFile(config.bundleDir + "/" + name, why);
    struct stat st {};
    // A missing or unopenable file gives 404, with the path and the reason from OpenServedFile in
    // the last field.
    if (!file.valid() || ::fstat(file.get(), &st) != 0)
        return Response{404,
                        ErrorResponse(404, now),
                        base::Descriptor(),
                        0,
                        0,
                        config.bundleDir + "/" + name + ": " + why};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::time_t modified = st.st_mtim.tv_sec;
    // A stored file's name is its digest; the manifest is replaced by rename, so its size,
    // time and inode name one version of it.
    std::string etag;
    // The manifest's tag is its size, its modification time in nanoseconds and its inode in hex:
    // size 100, time 1 s plus 5 ns and inode 7 give "64-3b9aca05-7" in quotes.
    if (name == "manifest") {
        // Three 64-bit values in hex take at most 48 digits, which with the dashes and quotes fits
        // the 96 bytes.
        char tag[96];
        std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
                          static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                      static_cast<unsigned long long>(st.st_ino));
        etag = tag;
    } else {
        // For "files/<digest>" the text after the first slash is the digest, and that quoted is
        // the tag.
        etag = "\"" + name.substr(name.find('/') + 1) + "\"";
    }
    std::string common = "Date: " + FormatHttpDate(now) + "\r\n";
    common += "Server: veldana-update-server\r\n";
    common += "ETag: " + etag + "\r\n";
    common += "Last-Modified: " + FormatHttpDate(modified) + "\r\n";
    common += "Accept-Ranges: bytes\r\n";

    // The same tag, time and size are used for the conditions as for the headers above.
    const Conditional answer = EvaluateConditions(request, Validators{etag, modified, size});
    // A 304 carries the validators and no body.
    if (answer.status == 304)
        return Response{304,
                        "HTTP/1.1 304 Not Modified\r\n" + common + "Connection: close\r\n\r\n",
                        base::Descriptor(),
                        0,
                        0,
                        ""};
    if (answer.status == 416) {
        std::string body = Reason(416) + "\n";
        return Response{416,
                        "HTTP/1.1 416 Range Not Satisfiable\r\n" + common +
                            "Content-Range: bytes */" + std::to_string(size) +
                            "\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                        base::Descriptor(),
                        0,
                        0,
                        ""};
    }
    // Here the status is 200 or 206; for 200 first is 0 and length is the whole size.
    const int status = answer.status;
    const std::uint64_t first = answer.first, length = answer.length;
    std::string head =
        "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + common;
    head += name == "manifest" ? "Content-Type: text/plain\r\n"
                               : "Content-Type: application/octet-stream\r\n";
    // The end in Content-Range is the last byte included: first 100 with length 100 gives "bytes
    // 100-199/1000".
    if (status == 206)
        head += "Content-Range: bytes " + std::to_string(first) + "-" +
                std::to_string(first + length - 1) + "/" + std::to_string(size) + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    // HEAD gets the same head, Content-Length included, but no descriptor, so no body is sent.
    if (request.method != "GET") return Response{status, head, base::Descriptor(), 0, 0, ""};
    // The opened descriptor moves into the Response with the number of bytes and the offset to
    // start sending from.
    return Response{status, head, std::move(file), length, first, ""};
}

}  // namespace

// If-None-Match wins when present and If-Modified-Since is then ignored; an If-Modified-Since date
// that does not parse never gives 304. The conditions are weighed before any range, and a range is
// looked at only for GET.
Conditional EvaluateConditions(const HttpRequest& request, const Validators& file) {
    bool notModified = false;
    if (const std::string* inm = FindHeader(request, "If-None-Match")) {
        notModified = NoneMatchHits(*inm, file.etag);
    } else if (const std::string* ims = FindHeader(request, "If-Modified-Since")) {
        std::time_t since = 0;
        // Not modified when the file's time is at or before the given one: both at the same second
        // gives 304.
        notModified = ParseHttpDate(*ims, since) && file.modified <= since;
    }
    if (notModified) return Conditional{304, 0, 0};
    Conditional answer{200, 0, file.size};
    const std::string* range = FindHeader(request, "Range");
    const std::string* ifRange = FindHeader(request, "If-Range");
    // HEAD, a request without Range, or an If-Range that fails all get the whole file with 200.
    if (request.method != "GET" || !range ||
        (ifRange && !IfRangeHolds(*ifRange, file.etag, file.modified)))
        return answer;
    switch (ParseRange(*range, file.size, answer.first, answer.length)) {
        case RangeAnswer::kWhole:
            // Returned as a new value so first and length are 0 and size whatever ParseRange left
            // in them.
            return Conditional{200, 0, file.size};
        case RangeAnswer::kPart:
            answer.status = 206;
            return answer;
        case RangeAnswer::kUnsatisfiable:
            return Conditional{416, 0, 0};
    }
    return answer;
}

// Fills config in place, so a field no option sets keeps what config held before. Every option
// goes through ApplyOption in command-line order before FinishConfig joins the names.
bool ParseArguments(const std::vector<std::string>& args, ServerConfig& config,
                    std::string& error) {
    base::CommandLine line;
    if (!base::ParseCommandLine(kProgram, args, line, error)) return false;
    std::map<std::string, std::string> names;
    for (const base::GivenOption& given : line.options)
        if (!ApplyOption(*given.option, given.values[0], config, names, error, 0)) return false;
    return FinishConfig(config, names, error);
}

std::string CommandLineUsage(base::UsageForm form) {
    return base::UsageText(kProgram, form);
}

// Reads text in the config file format as a top-level file, with its own names map, and finishes
// it as ParseArguments does.
bool ParseConfigText(std::string_view text, ServerConfig& config, std::string& error) {
    std::map<std::string, std::string> names;
    return ParseConfigLines(text, config, names, error, 0) && FinishConfig(config, names, error);
}

// Returns kIncomplete until a blank line ends the head, kTooLarge once the head passes
// kMaxHeadSize, and kBad for a malformed line; request is written only on kComplete. Empty lines
// before the request line are skipped.
ParseResult ParseRequestHead(std::string_view bytes, HttpRequest& request,
                             std::size_t& headLength) {
    // Split into lines up to the first empty one (after any empty lines before the request
    // line).
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    bool ended = false;
    // Stops scanning once past the size limit instead of reading further lines.
    while (pos < bytes.size() && pos <= kMaxHeadSize) {
        std::size_t nl = bytes.find('\n', pos);
        if (nl == std::string_view::npos) break;
        std::string_view line = bytes.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = nl + 1;
        if (line.empty()) {
            // Empty lines before the request line are skipped, not taken as the end of the head.
            if (lines.empty()) continue;
            ended = true;
            break;
        }
        // Tested before the push, so the request line plus kMaxHeaders header lines are accepted
        // and one more line is refused.
        if (lines.size() > kMaxHeaders) return ParseResult::kBad;
        lines.push_back(line);
    }
    // Without an ending blank line the head is too large once past the limit, and otherwise more
    // bytes are needed.
    if (!ended)
        return bytes.size() > kMaxHeadSize ? ParseResult::kTooLarge : ParseResult::kIncomplete;
    // The head ended, but only after the limit.
    if (pos > kMaxHeadSize) return ParseResult::kTooLarge;

    HttpRequest parsed;
    std::string_view first = lines[0];
    // Wants exactly two spaces. "GET /x HTTP/1.1" splits into three parts, while "GET  /x
    // HTTP/1.1" leaves an empty target and a trailing extra space leaves a third one; both are
    // refused.
    std::size_t s1 = first.find(' ');
    std::size_t s2 = s1 == std::string_view::npos ? s1 : first.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || first.find(' ', s2 + 1) != std::string_view::npos)
        return ParseResult::kBad;
    std::string_view method = first.substr(0, s1);
    std::string_view target = first.substr(s1 + 1, s2 - s1 - 1);
    std::string_view version = first.substr(s2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar))
        return ParseResult::kBad;
    if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) {
            auto b = static_cast<unsigned char>(c);
            return b > 0x20 && b < 0x7F;
        }))
        return ParseResult::kBad;
    // The version must be "HTTP/" with one digit, a dot and one digit; any digits pass, so
    // "HTTP/2.0" is accepted here.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !base::IsDigit(version[5]) ||
        version[6] != '.' || !base::IsDigit(version[7]))
        return ParseResult::kBad;
    parsed.method = std::string(method);
    parsed.target = std::string(target);
    parsed.version = std::string(version);

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t colon = line.find(':');
        // A colon in first place would leave an empty header name.
        if (colon == std::string_view::npos || colon == 0) return ParseResult::kBad;
        std::string_view name = line.substr(0, colon);
        // Blanks before the colon fail the token test, so "Host : x" is refused.
        if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return ParseResult::kBad;
        std::string_view value = line.substr(colon + 1);
        for (char c : value) {
            auto b = static_cast<unsigned char>(c);
            // Tabs are allowed in a value; a CR inside it is refused, since only the one at the
            // line's end was removed.
            if ((b < 0x20 && c != '\t') || b == 0x7F) return ParseResult::kBad;
        }
        std::size_t a = value.find_first_not_of(" \t");
        // Blanks around the value are trimmed; a value of blanks only becomes empty.
        value = a == std::string_view::npos
                    ? std::string_view()
                    : value.substr(a, value.find_last_not_of(" \t") - a + 1);
        // Headers keep their order and duplicates; FindHeader later takes the first.
        parsed.headers.emplace_back(std::string(name), std::string(value));
    }
    // Everything is parsed into a local first, so a failing head leaves request untouched.
    request = std::move(parsed);
    // The offset just past the ending blank line: "GET / HTTP/1.0\r\n\r\n" gives 18.
    headLength = pos;
    return ParseResult::kComplete;
}

// "/filedown/16" gives "16"; anything after the digits, a query string included, gives an empty
// result, which BuildResponse answers with 404.
std::string DownloadNumber(std::string_view target) {
    target = TargetPath(target);
    constexpr std::string_view kPrefix = "/filedown/";
    if (target.substr(0, kPrefix.size()) != kPrefix) return "";
    std::string_view number = target.substr(kPrefix.size());
    if (!AllDigits(number) || number.size() > 15) return "";
    return std::string(number);
}

// Only "/manifest" and "/files/" followed by 64 lower-case hex digits map to a bundle name, so the
// name can hold no ".." and no further slash and always stays inside bundleDir.
std::string BundlePath(std::string_view target) {
    std::string_view path = TargetPath(target);
    if (path == "/manifest") return "manifest";
    constexpr std::string_view kFiles = "/files/";
    if (path.substr(0, kFiles.size()) != kFiles) return "";
    std::string_view sha = path.substr(kFiles.size());
    if (sha.size() != 64 || !std::all_of(sha.begin(), sha.end(), IsLowerHexDigit)) return "";
    return "files/" + std::string(sha);
}

// The whole text must match one of the three forms, tried in order, and timegm reads the fields as
// UTC.
bool ParseHttpDate(std::string_view text, std::time_t& t) {
    // IMF-fixdate first, then the two obsolete forms a recipient must still read.
    static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT",
                                             "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};
    // strptime wants a NUL-terminated string, which a string_view does not promise.
    const std::string copy(text);
    for (const char* form : kForms) {
        std::tm tm{};
        const char* end = ::strptime(copy.c_str(), form, &tm);
        // Text left after the form, such as a trailing space, makes that form fail.
        if (end && *end == '\0') {
            t = ::timegm(&tm);
            return true;
        }
    }
    return false;
}

// Writes the IMF-fixdate form in UTC, the same form ParseHttpDate tries first.
std::string FormatHttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Opens the folder alone with O_PATH and then the last name relative to it. openat2 with
// RESOLVE_BENEATH keeps resolution from leaving the folder and refuses magic links; only a regular
// file is returned, with why set on each failure.
base::Descriptor OpenServedFile(const std::string& path, std::string& why) {
    std::size_t slash = path.find_last_of('/');
    // "lists/x" gives folder "lists", "/x" gives "/", and a bare "x" gives ".".
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    base::Descriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A path ending in a slash has no name to open.
    if (!dir.valid() || name.empty()) {
        why = "no folder " + folder;
        return base::Descriptor();
    }
    // Non-blocking, so that a pipe put in a file's place cannot hold the server up.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, dir.get(), name.c_str(), &how, sizeof how));
    // The fallback runs only when openat2 is missing. The name has no slash, so it is a single
    // component, and O_NOFOLLOW refusing a final link therefore refuses any link.
    if (fd < 0 && errno == ENOSYS)  // older kernels: refuse every link instead
        fd = ::openat(dir.get(), name.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // EXDEV, from a path leaving the folder, and ELOOP, from a refused link, are reported with
        // the same text.
        why = errno == EXDEV || errno == ELOOP ? "a link out of its folder"
                                               : std::string(std::strerror(errno));
        return base::Descriptor();
    }
    base::Descriptor file(fd);
    struct stat st {};
    // Directories, pipes, devices and sockets are refused after the open, since O_NONBLOCK let the
    // open itself succeed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return base::Descriptor();
    }
    return file;
}

// Methods other than GET and HEAD get 405 before the target is looked at. With a bundle folder
// set, bundle paths are tried first; any other target must be a configured download number or it
// gets 404. Downloads are always sent whole, with HTTP/1.0 and without conditions or ranges.
Response BuildResponse(const ServerConfig& config, const HttpRequest& request, std::time_t now) {
    if (request.method != "GET" && request.method != "HEAD")
        return Response{405, ErrorResponse(405, now), base::Descriptor(), 0, 0, ""};
    if (!config.bundleDir.empty()) {
        const std::string name = BundlePath(request.target);
        if (!name.empty()) return BundleResponse(config, request, name, now);
    }
    std::string number = DownloadNumber(request.target);
    // An empty number skips the lookup and falls to the 404 below.
    auto it = number.empty() ? config.files.end() : config.files.find(number);
    if (it == config.files.end())
        return Response{404, ErrorResponse(404, now), base::Descriptor(), 0, 0, ""};
    std::string why;
    base::Descriptor file = OpenServedFile(it->second.path, why);
    struct stat st {};
    // Every failure to open the file is a 404; the path and the reason go in the last field.
    if (!file.valid() || ::fstat(file.get(), &st) != 0)
        return Response{404, ErrorResponse(404, now),     base::Descriptor(), 0,
                        0,   it->second.path + ": " + why};

    // vd-filedate is the file's modification day in UTC as four digits of year, then month and day
    // with two each; tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::tm tm{};
    gmtime_r(&st.st_mtim.tv_sec, &tm);
    char fileDate[48];
    std::snprintf(fileDate, sizeof fileDate, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    auto length = static_cast<std::uint64_t>(st.st_size);
    std::string head = "HTTP/1.0 200 OK\r\n";
    head += "Date: " + FormatHttpDate(now) + "\r\n";
    head += "Server: veldana-update-server\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Last-Modified: " + FormatHttpDate(st.st_mtim.tv_sec) + "\r\n";
    // The message, upgrade value and file name were all checked printable while the config was
    // read, so none can split these header lines.
    head += "vd-message: " + config.message + "\r\n";
    head += "vd-upgrade: " + config.upgrade + "\r\n";
    head += "vd-filename: " + it->second.name + "\r\n";
    head += std::string("vd-filedate: ") + fileDate + "\r\n";
    head += "Connection: close\r\n\r\n";
    // HEAD gets the same head with Content-Length but no descriptor, so no body follows.
    if (request.method != "GET") return Response{200, head, base::Descriptor(), 0, 0, ""};
    return Response{200, head, std::move(file), length, 0, ""};
}

// The body is the reason phrase and a newline, and Content-Length is taken from it. A 405 lists
// the two methods BuildResponse accepts, and Retry-After is added only for 503 with a positive
// number of seconds.
std::string ErrorResponse(int status, std::time_t now, int retryAfterSeconds) {
    std::string body = Reason(status) + "\n";
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Date: " + FormatHttpDate(now) + "\r\n";
    head += "Server: veldana-update-server\r\n";
    if (status == 405) head += "Allow: GET, HEAD\r\n";
    if (status == 503 && retryAfterSeconds > 0)
        head += "Retry-After: " + std::to_string(retryAfterSeconds) + "\r\n";
    head += "Content-Type: text/plain\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head + body;
}

// UTC time in the ISO 8601 form, ending in Z.
std::string FormatLogTime(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return when;
}

// One line per request: time, peer, the quoted request line, status and bytes, then every header
// whose name starts with "VD-" in any case as name="value". Method, target, version and headers
// pass through Escaped, so each stays inside its quotes and on this line.
std::string LogLine(std::time_t now, std::string_view peer, const HttpRequest& request, int status,
                    std::uint64_t bytes) {
    std::string line = FormatLogTime(now) + " " + std::string(peer) + " \"" +
                       Escaped(request.method) + " " + Escaped(request.target) + " " +
                       Escaped(request.version) + "\" " + std::to_string(status) + " " +
                       std::to_string(bytes);
    for (const auto& [name, value] : request.headers)
        if (base::StartsWithIgnoreCase(name, "VD-"))
            line += " " + Escaped(name) + "=\"" + Escaped(value) + "\"";
    return line;
}

}  // namespace updateserver
