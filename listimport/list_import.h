// Public blocklists turned into the console's four list files (VELDA.NOT, VELDA.YES,
// DNSRAW.NOT, DNSRAW.YES), for veldana-list import.
//
// Sources: a category tree (a folder per category holding "domains", one name per line, and
// "urls", one host/path per line) and plain lists (domain lists or hosts files) given with
// their category. A category map names the list bits each source category sets.
//
// Names become category values, not addresses: every distinct pair of restricted and
// approved bits, and every host that carries paths, gets a value of its own from the
// reserved block 240.0.0.0/4. The lists hold the values with their bits; a host with paths
// has one record: its path items, and a site-block item with the bits of the site as a
// whole when it is listed whole too. The raw name lists hold every name with its value; a
// dotted IPv4 entry stands for itself. The filter looks a host and every parent of it up in
// DNSHASH.DAT and takes the categories of all it finds together, so a listed name covers
// its subdomains and nothing is copied onto them; a site on a shared address never blocks
// its neighbours.
//
// The readers take any bytes: what they cannot use is counted and reported with file and
// line, never a stop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace listimport {

enum class ListSide { kRestricted, kApproved };

// Which bits a source category sets: a restricted mask and an approved mask.
struct CategoryBits {
    std::uint16_t restricted = 0;
    std::uint16_t approved = 0;
};
using CategoryMap = std::map<std::string, CategoryBits>;

// The map file: one line per source category and bit, "NAME restricted|approved BIT"
// (BIT 0..15), '#' starting a comment; the lines of one name add up. Problems go to
// `problems` as "line N: ..."; false when there are any.
bool ParseCategoryMap(std::string_view text, CategoryMap& map, std::vector<std::string>& problems);
// The map that ships (docs/blocklist-import.md lists it).
std::string_view DefaultCategoryMap();

enum class NameVerdict {
    kHost,
    kAddress,
    kNotAHostName,
    kTooLong,
    kPathTooLong,
    kQueryOnly,
    kSkipped
};
// A name as the import keeps it: the project's canonical host (dbread::CanonicalizeHost:
// lower case, no trailing dot, an IDN in its xn-- form, an IPv4 address in any inet_aton
// form as a dotted address), after a leading "*." is dropped and before a leading "www." is.
// kAddress for an IPv4 address (`address` set), kSkipped for the names of hosts files
// (localhost, ..., and 0.0.0.0), kTooLong for a name over the 63 bytes DNSHASH.DAT keeps.
NameVerdict NormaliseName(std::string_view raw, std::string& name, std::uint32_t& address);

// One name of a source line and what became of it: kHost or kAddress with the name (or the
// dotted address) and, for a urls line, the path (canonical, without its leading '/'; empty
// for the whole site); otherwise why it is left out or skipped.
struct SourceEntry {
    NameVerdict verdict = NameVerdict::kNotAHostName;
    std::string name;
    std::uint32_t address = 0;  // when the entry is an IPv4 address
    bool isAddress = false;
    std::string path;
};
enum class LineKind { kDomains, kUrls };
// Reads one line of a domains file, a hosts file or a urls file (comments, blank lines and
// adblock-style "||name^" allowed) into `entries`: one entry per name, in order (a hosts
// line "ADDRESS NAME NAME..." gives one per name); none for a blank or comment line. A urls
// path whose key would not fit a list item (252 bytes) makes kPathTooLong.
void ReadSourceLine(std::string_view line, LineKind kind, std::vector<SourceEntry>& entries);

struct CategoryCount {
    std::size_t read = 0;     // entries read for this category
    std::size_t kept = 0;     // entries that reached the four files
    std::size_t leftOut = 0;  // left out, for any reason
};

struct ImportSummary {
    std::map<std::string, CategoryCount> categories;
    std::map<std::string, std::size_t> leftOut;  // by reason
    std::vector<std::string> reports;            // "FILE:LINE: ..." (the first ones)
    std::size_t reportsDropped = 0;
    std::size_t names = 0, addresses = 0, pathHosts = 0, values = 0;
    std::size_t restrictedRecords = 0, approvedRecords = 0;
    std::size_t restrictedRawNames = 0, approvedRawNames = 0;
    bool partial() const { return !leftOut.empty() || !reports.empty(); }
};

struct ImportSource {
    enum Kind { kTree, kList } kind = kTree;
    std::string path;
    std::string category;  // for a plain list
};

// Reads every source, maps and merges them, and writes the four files into `outDir`, each
// replaced whole. The sources are read and the names sorted on every core, through a
// temporary file of the import's own in `outDir` (gone when it returns), in a few tens of
// MB of memory whatever the number of names. `progress(done, total)` is told about the
// bytes read, from the reading threads, one call at a time. False (with the reason in
// `error`) when nothing could be written; true with `summary.partial()` when something was
// left out: `summary` counts per category the entries read, those that reached the files
// and those that did not.
bool Import(const std::vector<ImportSource>& sources, const CategoryMap& map,
            const std::string& outDir, ImportSummary& summary, std::string& error,
            const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

// The address word of the n-th category value (n from 1): 240.0.0.0/4 counted up.
std::uint32_t CategoryValue(std::uint32_t n);

}  // namespace listimport
