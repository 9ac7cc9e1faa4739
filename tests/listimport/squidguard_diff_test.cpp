// squidGuard beside the import and the filter, on a generated category tree: the tree is
// imported with veldana-list import, built into the console's databases by veldana /qr on a
// fresh installation, and asked with veldana-filter acl; squidGuard gets the same tree as
// one dest per category and answers as a redirector. Every URL's categories are compared.
//
// A difference is accepted only when it is one of kDocumented below, and only where the
// side that has the category follows the rules: the filter's rules (a listed name covers its
// subdomains, the categories of the host and of every parent add up, a urls entry adds its
// categories to the paths it covers segment by segment) or squidGuard's own. Everything
// else is printed, grouped by what the URL is to the listings, and fails the test.
//
// squidGuard's lookup is read here as it behaves (SquidGuardLookup); where squidGuard does
// otherwise, the report says so in notes. VELDANA_DIFF_SEED=N generates another tree,
// VELDANA_DIFF_ALL=1 prints every documented difference, not a few of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "listimport/list_import.h"
#include "tests/support/http_peers.h"
#include "tests/support/temp_install.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunCommand;

std::string Q(const std::string& s) {
    return "'" + s + "'";
}

// ---------------------------------------------------------------------------------------
// The tree

struct UrlEntry {
    std::string host;  // as written
    std::string path;  // as written, without the leading '/'
};

enum class Source { kTree, kHostsFile };  // a folder of the tree, or a hosts file (--list)

struct Category {
    std::string name;        // the folder (and squidGuard dest)
    std::uint16_t bits = 0;  // restricted bits by the shipped map
    Source source = Source::kTree;
    std::vector<std::string> domains;  // as written; for the hosts file, every name of every line
    std::vector<UrlEntry> urls;
};

// What a generated site lists, for the queries that go with it.
struct Family {
    std::vector<std::string> names;  // listed names and addresses, as written
    std::vector<UrlEntry> urls;
    std::vector<std::string> unlisted;  // addresses next to listed ones
};

struct Tree {
    std::vector<Category> categories;
    std::vector<Family> families;
    std::string hostsText;  // the hosts file as the import reads it
};

// The tree's categories (all on the restricted side of the shipped map, with bits apart), and
// the category the hosts file is given.
constexpr const char* kTreeCategories[] = {"adult", "violence", "gore",    "hate",
                                           "sect",  "drugs",    "weapons", "alcohol"};
constexpr const char* kHostsCategory = "malware";

constexpr const char* kWords[] = {
    "amber",   "birch", "cedar", "delta",  "ember", "fjord",  "grove",  "heron", "iris",  "juno",
    "kestrel", "lumen", "maple", "nectar", "onyx",  "pebble", "quartz", "raven", "sable", "tundra"};
constexpr const char* kParents[] = {"test", "shop.test", "news.example"};
constexpr const char* kPathWords[] = {"ads", "img", "news", "video", "promo", "forum", "dl", "x"};

class TreeGenerator {
  public:
    explicit TreeGenerator(std::uint32_t seed) : rng_(seed) {}

    Tree Build(const listimport::CategoryMap& map) {
        auto add = [&](const char* name, Source source) {
            Category c;
            c.name = name;
            if (auto it = map.find(name); it != map.end()) c.bits = it->second.restricted;
            c.source = source;
            tree_.categories.push_back(std::move(c));
        };
        for (const char* name : kTreeCategories) add(name, Source::kTree);
        add(kHostsCategory, Source::kHostsFile);
        constexpr int kSites = 72, kShapes = 12;
        for (int i = 0; i < kSites; ++i) Site(i, i % kShapes);
        Addresses();
        HostsFile();
        return std::move(tree_);
    }

  private:
    // A random number below n (mt19937's output is the same everywhere; the distributions
    // of <random> are not).
    std::size_t Pick(std::size_t n) { return rng_() % n; }
    Category& Cat(std::size_t i) { return tree_.categories[i]; }
    std::size_t OtherThan(std::size_t a) {
        const std::size_t n = std::size(kTreeCategories);
        return (a + 1 + Pick(n - 1)) % n;
    }

    // Paths of one urls host: a path and its sub-paths, trailing slashes, nested folders.
    std::vector<std::string> PathSet() {
        const std::string w = kPathWords[Pick(std::size(kPathWords))];
        const std::string v = kPathWords[Pick(std::size(kPathWords))];
        switch (Pick(5)) {
            case 0:
                return {w};
            case 1:
                return {w, w + "/" + v};
            case 2:
                return {w + "/"};
            case 3:
                return {w + "/" + v + "/", w + "/" + v + "/page.html"};
            default:
                return {w + ".html", w + "/" + v};
        }
    }

    static std::string Capitalised(std::string name) {
        for (std::size_t i = 0; i < name.size(); ++i)
            if (i == 0 || name[i - 1] == '.') name[i] = base::ToUpper(name[i]);
        return name;
    }

    void Name(Family& f, std::size_t category, const std::string& name) {
        Cat(category).domains.push_back(name);
        f.names.push_back(name);
    }
    void Urls(Family& f, std::size_t category, const std::string& host) {
        for (const std::string& path : PathSet()) {
            Cat(category).urls.push_back({host, path});
            f.urls.push_back({host, path});
        }
    }

    void Site(int i, int shape) {
        const std::string base = std::string(kWords[i % std::size(kWords)]) + std::to_string(i) +
                                 "." + kParents[Pick(std::size(kParents))];
        const std::size_t a = Pick(std::size(kTreeCategories)), b = OtherThan(a);
        Family f;
        switch (shape) {
            case 0:  // a name alone, in capitals now and then
                Name(f, a, Pick(2) ? base : Capitalised(base));
                break;
            case 1:  // a name and its subdomains, deep ones too, in the same file
                Name(f, a, base);
                Name(f, a, "a." + base);
                Name(f, a, "b.c." + base);
                break;
            case 2:  // subdomains in another category
                Name(f, a, base);
                Name(f, b, "sub." + base);
                Name(f, b, "x.y.sub." + base);
                break;
            case 3:  // one name in two categories
                Name(f, a, base);
                Name(f, b, base);
                break;
            case 4:  // a whole site with paths of the same category
                Name(f, a, base);
                Urls(f, a, base);
                break;
            case 5:  // a whole site with paths of another category
                Name(f, a, base);
                Urls(f, b, base);
                break;
            case 6:  // paths only, in two categories
                Urls(f, a, base);
                Urls(f, b, base);
                break;
            case 7:  // urls hosts under a listed name
                Name(f, a, base);
                Urls(f, b, "cdn." + base);
                Urls(f, a, "img." + base);
                break;
            case 8:  // names and urls hosts written with www.
                Name(f, a, "www." + base);
                Urls(f, b, "www." + base);
                break;
            case 9:  // urls hosts written with web. and ftpN., and a deep name
                Urls(f, a, "web." + base);
                Urls(f, a, "ftp2." + base);
                Name(f, b, "deep.er." + base);
                break;
            case 10:  // children listed, the parent not
                Name(f, a, "a." + base);
                Name(f, a, "b." + base);
                break;
            default:  // a site with paths and a listed subdomain
                Urls(f, a, base);
                Name(f, b, "m." + base);
                break;
        }
        tree_.families.push_back(std::move(f));
    }

    void Addresses() {
        for (int k = 1; k <= 3; ++k) {
            Family f;
            const std::string net = "10." + std::to_string(20 + k) + ".7.";
            const std::size_t a = Pick(std::size(kTreeCategories));
            Name(f, a, net + "1");
            Urls(f, OtherThan(a), net + "2");
            f.unlisted.push_back(net + "3");
            tree_.families.push_back(std::move(f));
        }
    }

    // A hosts file: the usual local names, then lines of several names, some of them under
    // names the tree lists.
    void HostsFile() {
        Category& hosts = tree_.categories.back();
        const std::size_t sites = tree_.families.size() - 3;  // the addresses came last
        std::string text = "127.0.0.1 localhost\n::1 ip6-localhost ip6-loopback\n# trackers\n";
        for (int k = 0; k < 12; ++k) {
            Family f;
            const std::size_t n = 1 + Pick(3);
            std::string line = "0.0.0.0";
            for (std::size_t j = 0; j < n; ++j) {
                std::string name;
                if (j == 1 && k % 3 == 0) {
                    const Family& listed = tree_.families[Pick(sites)];
                    name = "pixel." +
                           (listed.names.empty() ? listed.urls.front().host : listed.names.front());
                } else {
                    name = "t" + std::to_string(j) + "." + kWords[Pick(std::size(kWords))] +
                           std::to_string(k) + ".track.test";
                }
                line += " " + name;
                hosts.domains.push_back(name);
                f.names.push_back(name);
            }
            text += line + (k == 5 ? " # with a comment\n" : "\n");
            tree_.families.push_back(std::move(f));
        }
        tree_.hostsText = text;
    }

    std::mt19937 rng_;
    Tree tree_;
};

// ---------------------------------------------------------------------------------------
// The queries

struct Query {
    std::string url;
    std::string kind;  // what the URL is to the listings, for the report
    std::string host;  // lower case
    std::string path;  // after the first '/'
};

bool IsAddress(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    });
}

std::string Parent(const std::string& name) {
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}
std::size_t Labels(const std::string& name) {
    return static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')) + 1;
}

// The paths asked on a urls host: each listed path, what lies under it, next to it and
// around it, and the same path written in other ways.
std::vector<std::pair<std::string, std::string>> PathVariants(const std::string& p) {
    const bool slash = !p.empty() && p.back() == '/';
    const std::string bare = slash ? p.substr(0, p.size() - 1) : p;
    std::vector<std::pair<std::string, std::string>> out = {
        {p, "listed path"},
        {bare + "/x.html", "under a listed path"},
        {bare + "x", "text neighbour of a listed path"},
        {bare + "?q=1", "listed path with a query"},
        {base::ToUpper(p[0]) + p.substr(1), "listed path, upper case"},
    };
    std::string encoded = "%";
    base::AppendHexByte(encoded, static_cast<std::uint8_t>(p[0]), base::HexCase::kUpper);
    out.push_back({encoded + p.substr(1), "listed path, percent-encoded"});
    if (slash) out.push_back({bare, "listed path without its trailing slash"});
    if (const std::size_t inner = bare.find('/'); inner != std::string::npos) {
        out.push_back({bare.substr(0, inner) + "//" + bare.substr(inner + 1),
                       "listed path with a doubled slash"});
        out.push_back({bare.substr(0, inner), "parent of a listed path"});
        out.push_back({bare.substr(0, inner) + "/other.html", "beside a listed path"});
    }
    return out;
}

std::vector<Query> MakeQueries(const Tree& tree) {
    std::vector<Query> out;
    std::set<std::string> seen;
    auto add = [&](const std::string& host, const std::string& path, const std::string& kind) {
        const std::string url = "http://" + host + "/" + path;
        if (!seen.insert(url).second) return;
        out.push_back({url, kind, base::ToLower(host), path});
    };
    const std::pair<std::string, std::string> always[] = {{"", "root"},
                                                          {"other/page.html", "other path"}};
    for (const Family& f : tree.families) {
        std::vector<std::pair<std::string, std::string>> listedPaths,
            allPaths(std::begin(always), std::end(always));
        for (const UrlEntry& u : f.urls) {
            listedPaths.push_back({u.path, "listed path"});
            for (const auto& v : PathVariants(u.path)) allPaths.push_back(v);
        }
        // The urls hosts with every path; then the listed names with the listed paths.
        for (const UrlEntry& u : f.urls) {
            std::vector<std::pair<std::string, std::string>> hosts = {{u.host, "urls host"}};
            if (!IsAddress(u.host)) {
                hosts.push_back({"www." + u.host, "www. of a urls host"});
                hosts.push_back({"sub." + u.host, "subdomain of a urls host"});
                if (Labels(u.host) > 2) hosts.push_back({Parent(u.host), "parent of a urls host"});
            }
            for (const auto& [host, hostKind] : hosts)
                for (const auto& [path, pathKind] : allPaths)
                    add(host, path, hostKind + ", " + pathKind);
        }
        for (const std::string& name : f.names) {
            std::vector<std::pair<std::string, std::string>> hosts = {{name, "listed name"}};
            if (!IsAddress(name)) {
                if (name.rfind("www.", 0) != 0)
                    hosts.push_back({"www." + name, "www. of a listed name"});
                hosts.push_back({"q1." + name, "subdomain of a listed name"});
                hosts.push_back({"q2.r3." + name, "deep subdomain of a listed name"});
                if (Labels(name) > 2) {
                    hosts.push_back({Parent(name), "parent of a listed name"});
                    hosts.push_back({"zz." + Parent(name), "unlisted sibling of a listed name"});
                }
            }
            for (const auto& [host, hostKind] : hosts) {
                for (const auto& [path, pathKind] : always)
                    add(host, path, hostKind + ", " + pathKind);
                for (const auto& [path, pathKind] : listedPaths)
                    add(host, path, hostKind + ", " + pathKind);
            }
        }
        for (const std::string& address : f.unlisted)
            for (const auto& [path, pathKind] : allPaths)
                add(address, path, "unlisted address, " + pathKind);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// The rules each side states, read on the tree

// host is name or under it.
bool Under(const std::string& host, const std::string& name) {
    if (IsAddress(host) || IsAddress(name)) return host == name;
    return host == name || (host.size() > name.size() && host.ends_with(name) &&
                            host[host.size() - name.size() - 1] == '.');
}

// A name as the import keeps it.
std::string ImportedName(const std::string& written) {
    std::string name = base::ToLower(written);
    if (name.size() > 4 && name.rfind("www.", 0) == 0) name.erase(0, 4);
    return name;
}

bool Unreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// A path's segments as the filter compares them: the query left out, the encodings of
// unreserved characters and of '/' undone, empty segments ignored, lower case.
std::vector<std::string> Segments(std::string_view raw) {
    raw = raw.substr(0, raw.find('?'));
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            const char c =
                static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
            if (Unreserved(c) || c == '/') {
                path += c;
                i += 2;
                continue;
            }
        }
        path += raw[i];
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string seg =
            path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (!seg.empty()) out.push_back(base::ToLower(seg));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

bool SegmentPrefix(const std::string& item, const std::string& path) {
    const auto a = Segments(item), b = Segments(path);
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// squidGuard's request host for its urllist: without a www., web. or ftp. prefix (with
// digits after it).
std::string SquidGuardStripped(const std::string& host) {
    for (const char* prefix : {"www", "web", "ftp"}) {
        if (host.rfind(prefix, 0) != 0) continue;
        std::size_t i = 3;
        while (i < host.size() && std::isdigit(static_cast<unsigned char>(host[i]))) ++i;
        if (i < host.size() && host[i] == '.') return host.substr(i + 1);
    }
    return host;
}

// How the filter's rules are read; the defaults are the rules, the others are how they
// would read if the filter took a listing the way squidGuard does.
struct FilterReading {
    bool namesAsWritten = false;  // keep a leading www. of listed names
    bool urlsHostOnly = false;    // a urls entry for its host as sent (or with www./web./ftp.) only
    bool trailingSlashCounts = false;  // a listed "dir/" needs the slash in the URL
};

bool FilterListed(const Category& c, const Query& q, FilterReading r) {
    auto name = [&](const std::string& written) {
        return r.namesAsWritten ? base::ToLower(written) : ImportedName(written);
    };
    for (const std::string& d : c.domains)
        if (Under(q.host, name(d))) return true;
    for (const UrlEntry& u : c.urls) {
        const std::string host = name(u.host);
        const bool hostMatches = r.urlsHostOnly
                                     ? (q.host == host || SquidGuardStripped(q.host) == host)
                                     : Under(q.host, host);
        if (!hostMatches || !SegmentPrefix(u.path, q.path)) continue;
        if (r.trailingSlashCounts && u.path.ends_with("/") &&
            !base::ToLower(q.path).starts_with(base::ToLower(u.path)))
            continue;
        return true;
    }
    return false;
}

// squidGuard's lookup of a request in one list file, a B-tree of keys: the first key at or
// after the request must begin the request's text; failing that the key before must cover
// the request and must not cover the key after it; past the last key, the last one must
// cover it. `order` is the text the tree sorts by, in which a key covers what it is a
// prefix of (a urllist's own text; a domainlist's reversed, a dot below every character).
bool SquidGuardLookup(const std::vector<std::string>& keys, const std::string& request,
                      const std::function<std::string(const std::string&)>& order) {
    std::vector<std::pair<std::string, std::string>> sorted;
    for (const std::string& k : keys) sorted.push_back({order(k), k});
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const std::string req = order(request);
    auto it = std::lower_bound(sorted.begin(), sorted.end(),
                               std::pair<std::string, std::string>{req, ""});
    if (it == sorted.end()) return !sorted.empty() && req.starts_with(sorted.back().first);
    if (request.starts_with(it->second)) return true;
    if (it == sorted.begin()) return false;
    const std::string& before = std::prev(it)->first;
    return !it->first.starts_with(before) && req.starts_with(before);
}

// A domainlist key (".name") as its tree sorts it: reversed, the dots below every other
// character.
std::string DomainOrder(const std::string& key) {
    std::string out(key.rbegin(), key.rend());
    for (char& c : out)
        if (c == '.') c = '\1';
    return out;
}

// squidGuard's request: lower case, percent-encoding undone, doubled slashes before the
// query made one.
std::string SquidGuardPath(const std::string& raw) {
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            path += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += raw[i];
        }
    }
    path = base::ToLower(path);
    for (std::size_t at; (at = path.find("//")) != std::string::npos && at < path.find('?');)
        path.erase(at, 1);
    return path;
}

enum class PathMatch { kText, kSegments };

// What squidGuard's rules give one category (a domainlist name is the host or a parent of
// it; a urllist entry, as written, is a text prefix of the request, its host as sent or
// without a www./web./ftp. prefix), and what its lookup finds of it.
struct SquidGuardMatch {
    bool listed = false;
    bool found = false;
};

SquidGuardMatch SquidGuardListed(const Category& c, const Query& q, PathMatch paths) {
    SquidGuardMatch m;
    std::vector<std::string> domainKeys, urlKeys;
    for (const std::string& d : c.domains) {
        domainKeys.push_back("." + base::ToLower(d));
        m.listed = m.listed || Under(q.host, base::ToLower(d));
    }
    const std::string path = SquidGuardPath(q.path);
    const std::string forms[] = {SquidGuardStripped(q.host) + "/" + path, q.host + "/" + path};
    for (const UrlEntry& u : c.urls) {
        const std::string host = base::ToLower(u.host);
        urlKeys.push_back(host + "/" + base::ToLower(u.path));
        for (const std::string& form : forms) {
            if (!form.starts_with(host + "/")) continue;
            const std::string rest = form.substr(host.size() + 1);
            m.listed = m.listed ||
                       (paths == PathMatch::kSegments ? SegmentPrefix(u.path, rest)
                                                      : rest.starts_with(base::ToLower(u.path)));
        }
    }
    auto same = [](const std::string& s) { return s; };
    m.found = SquidGuardLookup(domainKeys, "." + q.host, DomainOrder);
    for (const std::string& form : forms)
        m.found = m.found || SquidGuardLookup(urlKeys, form, same);
    return m;
}

// ---------------------------------------------------------------------------------------
// The differences that are known and kept

enum class Side { kFilterOnly, kSquidGuardOnly };

// Everything known about one category of one URL.
struct Facts {
    bool filterRules = false;     // the filter's rules list the URL in the category
    bool namesAsWritten = false;  // ... with names read with their www.
    bool urlsHostOnly = false;    // ... with urls entries for their own host only
    bool slashCounts = false;     // ... with a listed trailing slash needing the slash
    SquidGuardMatch sg;           // squidGuard's rules and lookup
    bool sgBySegment = false;     // squidGuard's rules with paths by segment
};

struct DocumentedDifference {
    const char* name;
    const char* reason;  // for the README's table
    Side side;           // which side alone has the category
    bool (*explains)(const Facts&);
};

const DocumentedDifference kDocumented[] = {
    {"squidGuard misses a name or path under a listed one",
     "squidGuard looks a request up in the sorted list file and compares two keys only, the one "
     "at or after it and the one before, and rejects the one before when the one after lies under "
     "it: with ex.test and x.ex.test in one domainlist, www.ex.test and z.ex.test are missed; with "
     "ex.test/a and ex.test/a/b in one urllist, ex.test/a/c is missed",
     Side::kFilterOnly, [](const Facts& f) { return f.filterRules && f.sg.listed && !f.sg.found; }},
    {"a leading www. of a listed name",
     "the import drops a leading www. of a name (in domains and as a urls host), so www.ex.test "
     "lists ex.test with all its subdomains; squidGuard takes the name as written",
     Side::kFilterOnly,
     [](const Facts& f) { return f.filterRules && !f.namesAsWritten && !f.sg.listed; }},
    {"a urls entry covers the subdomains of its host",
     "the filter looks the host and then every parent up, so ex.test/ads also lists "
     "cdn.ex.test/ads; squidGuard's urllist matches the host as sent or without a www., web. "
     "or ftp. prefix (digits allowed) only",
     Side::kFilterOnly,
     [](const Facts& f) { return f.filterRules && !f.urlsHostOnly && !f.sg.listed; }},
    {"a listed trailing slash",
     "the filter compares paths segment by segment, so a listed dir/ is the segment dir and "
     "matches /dir and /dir?q; squidGuard compares text, and dir/ matches neither",
     Side::kFilterOnly,
     [](const Facts& f) { return f.filterRules && !f.slashCounts && !f.sg.listed; }},
    {"squidGuard matches paths as text",
     "squidGuard matches a urllist path as a text prefix: ex.test/ads also lists /adsx and "
     "/ads.html; the filter matches whole segments",
     Side::kSquidGuardOnly,
     [](const Facts& f) { return !f.filterRules && f.sg.listed && !f.sgBySegment; }},
};

// ---------------------------------------------------------------------------------------
// Running both

// The categories (indexes) each side gave one URL.
using CategorySet = std::set<std::size_t>;

std::string Names(const Tree& tree, const CategorySet& set) {
    std::string out;
    for (std::size_t c : set) out += (out.empty() ? "" : ",") + tree.categories[c].name;
    return out.empty() ? "-" : out;
}

// squidGuard's configuration: one dest per category, one source (client address) per
// category whose acl passes everything but that category, and the default acl over all.
std::string SquidGuardConfig(const Tree& tree, const std::string& dbhome,
                             const std::string& logdir) {
    std::string conf = "dbhome " + dbhome + "\nlogdir " + logdir + "\n\n";
    std::string all;
    for (std::size_t i = 0; i < tree.categories.size(); ++i) {
        const Category& c = tree.categories[i];
        conf += "src c_" + c.name + " {\n\tip 10.99.0." + std::to_string(i + 1) + "\n}\n\n";
        conf += "dest " + c.name + " {\n";
        if (!c.domains.empty()) conf += "\tdomainlist " + c.name + "/domains\n";
        if (!c.urls.empty()) conf += "\turllist " + c.name + "/urls\n";
        conf += "\tredirect http://blocked.invalid/" + c.name + "\n}\n\n";
        all += " !" + c.name;
    }
    conf += "acl {\n";
    for (const Category& c : tree.categories)
        conf += "\tc_" + c.name + " {\n\t\tpass !" + c.name +
                " all\n\t\tredirect http://blocked.invalid/\n\t}\n";
    conf += "\tdefault {\n\t\tpass" + all + " all\n\t\tredirect http://blocked.invalid/\n\t}\n}\n";
    return conf;
}

// A redirector answer: an empty line, OK or ERR leave the URL (allowed), a rewritten URL
// blocks.
bool SquidGuardBlocks(const std::string& line) {
    return line.find("url=") != std::string::npos || line.rfind("http", 0) == 0 ||
           line.rfind("302:", 0) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// The tree on disk: the import's folders and hosts file, and squidGuard's lists (the hosts
// file's names as a domainlist).
void WriteTree(const Tree& tree, const testsupport::PeerDir& work) {
    for (const Category& c : tree.categories) {
        std::string domains, urls;
        for (const std::string& d : c.domains) domains += d + "\n";
        for (const UrlEntry& u : c.urls) urls += u.host + "/" + u.path + "\n";
        std::filesystem::create_directories(work.path() + "/squidguard/" + c.name);
        work.WriteFile("squidguard/" + c.name + "/domains", domains);
        work.WriteFile("squidguard/" + c.name + "/urls", urls);
        if (c.source == Source::kHostsFile) continue;
        std::filesystem::create_directories(work.path() + "/blocklists/" + c.name);
        work.WriteFile("blocklists/" + c.name + "/domains", domains);
        if (!urls.empty()) work.WriteFile("blocklists/" + c.name + "/urls", urls);
    }
    work.WriteFile("hosts", tree.hostsText);
}

// squidGuard's categories for every URL: each URL asked from the default client and from
// each category's client. Trouble goes to `broken`.
std::vector<CategorySet> AskSquidGuard(const std::string& program, const Tree& tree,
                                       const std::vector<Query>& queries,
                                       const testsupport::PeerDir& work,
                                       std::vector<std::string>& broken) {
    const std::string conf = work.WriteFile(
        "squidGuard.conf", SquidGuardConfig(tree, work.path() + "/squidguard", work.path()));
    std::string out, err;
    if (RunCommand(program + " -c " + Q(conf) + " -C all", &out, &err) != 0) {
        broken.push_back("squidGuard -C all: " + err + out);
        return {};
    }
    std::string input;
    for (const Query& q : queries) {
        input += q.url + " 10.99.1.1/- - GET\n";
        for (std::size_t c = 0; c < tree.categories.size(); ++c)
            input += q.url + " 10.99.0." + std::to_string(c + 1) + "/- - GET\n";
    }
    const std::string inputFile = work.WriteFile("squidguard.in", input);
    const int status = RunCommand(program + " -c " + Q(conf) + " < " + Q(inputFile), &out, &err);
    const std::vector<std::string> answers = Lines(out);
    const std::string log = testsupport::ReadWholeFile(work.path() + "/squidGuard.log");
    const std::size_t perUrl = tree.categories.size() + 1;
    if (status != 0 || log.find("emergency") != std::string::npos ||
        answers.size() != queries.size() * perUrl) {
        broken.push_back("squidGuard as a redirector: " + std::to_string(answers.size()) +
                         " answers\n" + err + log);
        return {};
    }
    std::vector<CategorySet> sets(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        for (std::size_t c = 0; c < tree.categories.size(); ++c)
            if (SquidGuardBlocks(answers[i * perUrl + 1 + c])) sets[i].insert(c);
        if (SquidGuardBlocks(answers[i * perUrl]) == sets[i].empty())
            broken.push_back(queries[i].url + ": squidGuard's default acl answers \"" +
                             answers[i * perUrl] + "\", its categories are " +
                             Names(tree, sets[i]));
    }
    return sets;
}

// The filter helper's restricted bits for every URL, all URLs at once on channels: in a mount
// namespace of its own when it can have one, with a name server that refuses at once (no
// listed name needs one; the others are decided on their names). Trouble goes to `broken`.
std::vector<std::uint16_t> AskFilter(const std::vector<Query>& queries,
                                     const testsupport::PeerDir& work,
                                     std::vector<std::string>& broken) {
    std::string input;
    for (std::size_t i = 0; i < queries.size(); ++i)
        input += std::to_string(i) + " " + queries[i].url + " 127.0.0.1 GET\n";
    const std::string inputFile = work.WriteFile("filter.in", input);
    const std::string resolv =
        work.WriteFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    const std::string filter = BuiltProgram("veldana-filter"),
                      at = "2026-12-07 10:00";  // a Monday, work time
    std::string out, err;
    const int status =
        RunCommand("unshare -m true") == 0
            ? RunCommand(
                  "unshare -m sh -c 'mount --bind \"$0\" /etc/resolv.conf && exec \"$1\" acl --at "
                  "\"$2\" < \"$3\"' " +
                      Q(resolv) + " " + Q(filter) + " " + Q(at) + " " + Q(inputFile),
                  &out, &err)
            : RunCommand(filter + " acl --at " + Q(at) + " < " + Q(inputFile), &out, &err);
    if (status != 0) broken.push_back("veldana-filter acl: " + err);
    std::vector<std::string> answers(queries.size());
    for (const std::string& line : Lines(out)) {
        const std::size_t id = std::strtoul(line.c_str(), nullptr, 10);
        if (id < queries.size()) answers[id] = line.substr(line.find(' ') + 1);
    }
    std::vector<std::uint16_t> bits(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string& answer = answers[i];
        const std::size_t at = answer.find("cat:0x");
        if (answer.rfind("ERR message=restricted-list", 0) == 0 && at != std::string::npos)
            bits[i] =
                static_cast<std::uint16_t>(std::strtoul(answer.c_str() + at + 6, nullptr, 16));
        else if (answer.rfind("OK", 0) != 0)
            broken.push_back(queries[i].url + ": the filter answers \"" + answer + "\"");
    }
    return bits;
}

// The two sides compared, one URL and category at a time.
class Comparison {
  public:
    explicit Comparison(const Tree& tree) : tree_(tree), bothBlock_(tree.categories.size()) {}

    void Add(const Query& q, const CategorySet& sg, std::uint16_t bits) {
        CategorySet filter;
        std::uint16_t whole = 0;
        for (std::size_t c = 0; c < tree_.categories.size(); ++c)
            if ((bits & tree_.categories[c].bits) == tree_.categories[c].bits) {
                filter.insert(c);
                whole |= tree_.categories[c].bits;
            }
        if (bits != whole)
            broken.push_back(q.url +
                             ": the filter's categories are not whole categories of the tree");
        ++urls_;
        sgBlocked_ += !sg.empty();
        filterBlocked_ += bits != 0;
        for (std::size_t c = 0; c < tree_.categories.size(); ++c)
            Compare(q, c, sg.count(c) > 0, filter.count(c) > 0,
                    {q.url, q.kind, Names(tree_, sg), Names(tree_, filter)});
    }

    std::size_t Undocumented() const {
        std::size_t n = 0;
        for (const auto& [group, list] : undocumented_) n += list.size();
        return n;
    }
    std::size_t BothBlock(std::size_t category) const { return bothBlock_[category]; }

    // The documented differences with a few examples each (all of them when `everyOne`), then
    // every other one.
    std::string Report(bool everyOne) const {
        std::string r = std::to_string(urls_) + " URLs, blocked by squidGuard " +
                        std::to_string(sgBlocked_) + ", by the filter " +
                        std::to_string(filterBlocked_) + "; " + std::to_string(Undocumented()) +
                        " undocumented differences (URL and category)\n";
        for (const std::string& u : squidGuardUnlike_)
            r += "  note: squidGuard unlike its lookup as read here: " + u + "\n";
        r += "documented differences:\n";
        for (const DocumentedDifference& d : kDocumented) {
            const auto it = documented_.find(d.name);
            const std::size_t n = it == documented_.end() ? 0 : it->second.size();
            r += "  " + std::string(d.name) + ": " + std::to_string(n) + "\n";
            for (std::size_t k = 0; k < n && (k < 3 || everyOne); ++k)
                r += Line(it->second[k], true);
        }
        if (!undocumented_.empty()) r += "undocumented differences:\n";
        for (const auto& [group, list] : undocumented_) {
            r += "  " + group + ": " + std::to_string(list.size()) + "\n";
            for (const Seen& s : list) r += Line(s, false);
        }
        return r;
    }

    std::vector<std::string> broken;

  private:
    struct Seen {
        std::string url, kind, sg, filter;
    };
    static std::string Line(const Seen& s, bool withKind) {
        return "      " + s.url + (withKind ? "  (" + s.kind + ")" : "") + "  squidGuard " + s.sg +
               ", filter " + s.filter + "\n";
    }

    void Compare(const Query& q, std::size_t c, bool inSg, bool inFilter, Seen seen) {
        const Category& cat = tree_.categories[c];
        Facts f;
        f.filterRules = FilterListed(cat, q, {});
        f.namesAsWritten = FilterListed(cat, q, {.namesAsWritten = true});
        f.urlsHostOnly = FilterListed(cat, q, {.urlsHostOnly = true});
        f.slashCounts = FilterListed(cat, q, {.trailingSlashCounts = true});
        f.sg = SquidGuardListed(cat, q, PathMatch::kText);
        f.sgBySegment = SquidGuardListed(cat, q, PathMatch::kSegments).listed;
        if (inSg != f.sg.found)
            squidGuardUnlike_.push_back(q.url + " " + cat.name +
                                        (inSg ? ": redirected" : ": passed"));
        if (inSg && inFilter) ++bothBlock_[c];
        if (inSg == inFilter) {
            // Agreed, but against the filter's rules: squidGuard shares a fault of the filter.
            if (inFilter != f.filterRules)
                undocumented_[std::string(inFilter ? "both, not listed by the filter's rules: "
                                                   : "neither, listed by the filter's rules: ") +
                              cat.name + "; " + q.kind]
                    .push_back(std::move(seen));
            return;
        }
        const Side side = inFilter ? Side::kFilterOnly : Side::kSquidGuardOnly;
        for (const DocumentedDifference& d : kDocumented)
            if (d.side == side && d.explains(f))
                return documented_[d.name].push_back(std::move(seen));
        undocumented_[std::string(side == Side::kFilterOnly ? "the filter only"
                                                            : "squidGuard only") +
                      (f.filterRules ? ", listed by the filter's rules: "
                                     : ", not listed by the filter's rules: ") +
                      cat.name + "; " + q.kind]
            .push_back(std::move(seen));
    }

    const Tree& tree_;
    std::map<std::string, std::vector<Seen>> documented_, undocumented_;
    std::vector<std::string>
        squidGuardUnlike_;  // where squidGuard does not do what this test reads in it
    std::vector<std::size_t> bothBlock_;
    std::size_t urls_ = 0, sgBlocked_ = 0, filterBlocked_ = 0;
};

TEST(SquidGuardDifferential, ImportAndFilterAgreeWithSquidGuardButForTheDocumentedDifferences) {
    std::string sgProgram;
    for (const char* p : {"/usr/bin/squidGuard", "/usr/sbin/squidGuard"})
        if (std::filesystem::exists(p)) sgProgram = p;
    if (sgProgram.empty())
        GTEST_SKIP() << "squidGuard is not installed (Debian package squidguard)";

    listimport::CategoryMap map;
    std::vector<std::string> problems;
    ASSERT_TRUE(listimport::ParseCategoryMap(listimport::DefaultCategoryMap(), map, problems));
    std::uint32_t seed = 20261207;
    if (const char* s = std::getenv("VELDANA_DIFF_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    const Tree tree = TreeGenerator(seed).Build(map);
    std::uint16_t mask = 0;
    for (const Category& c : tree.categories) {
        ASSERT_NE(c.bits, 0) << c.name << " is not on the restricted side of the shipped map";
        ASSERT_EQ(mask & c.bits, 0) << c.name << ": the test tells categories apart by their bits";
        mask |= c.bits;
    }
    const std::vector<Query> queries = MakeQueries(tree);
    testsupport::TempInstall install;
    testsupport::PeerDir work;
    WriteTree(tree, work);

    // The import, served and built into the console's databases; the policy's mask holds
    // exactly the tree's categories.
    const std::string mirror = work.path() + "/mirror";
    std::filesystem::create_directories(mirror);
    std::string out, err;
    ASSERT_EQ(RunCommand(BuiltProgram("veldana-list") + " import " + Q(mirror) + " --tree " +
                             Q(work.path() + "/blocklists") + " --list " +
                             Q(work.path() + "/hosts") + " " + kHostsCategory,
                         &out, &err),
              0)
        << err << out;
    testsupport::UpdateServerPeer server;
    ASSERT_TRUE(server.Start({}, {"--from", mirror})) << server.Output();
    install.writeFile(install.file("STRINGS.INI"),
                      "[strings]\n13=127.0.0.1:" + std::to_string(server.port()) + "\n");
    ASSERT_EQ(
        RunCommand("setsid -w " + BuiltProgram("veldana") + " /qr < /dev/null", nullptr, &err), 0)
        << err;
    ASSERT_EQ(RunCommand(BuiltProgram("veldana-reg") +
                             " add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\W3Velda\\Services' "
                             "/v NormalContent /d " +
                             std::to_string(mask) + " /f",
                         nullptr, &err),
              0)
        << err;

    Comparison comparison(tree);
    const std::vector<CategorySet> sg =
        AskSquidGuard(sgProgram, tree, queries, work, comparison.broken);
    const std::vector<std::uint16_t> filter = AskFilter(queries, work, comparison.broken);
    ASSERT_EQ(sg.size(), queries.size())
        << (comparison.broken.empty() ? "" : comparison.broken.front());
    for (std::size_t i = 0; i < queries.size(); ++i) comparison.Add(queries[i], sg[i], filter[i]);

    std::printf("squidGuard beside the filter, seed %u: %s", seed,
                comparison.Report(std::getenv("VELDANA_DIFF_ALL") != nullptr).c_str());
    for (const std::string& b : comparison.broken) ADD_FAILURE() << b;
    for (std::size_t c = 0; c < tree.categories.size(); ++c)
        EXPECT_GT(comparison.BothBlock(c), 0u)
            << tree.categories[c].name << ": no URL that both block in it; is the setup sound?";
    EXPECT_EQ(comparison.Undocumented(), 0u)
        << "differences not in kDocumented: see the report above";
}

}  // namespace
