// veldana-list import, piece by piece: names as the import keeps them, the lines of the
// source formats, the category map, and whole imports read back with the list reader:
// merging, category values, a host with paths as one record, the limits and what they leave
// out, bad input, and an import large enough to be sorted in several partitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/inet.h"
#include "dbread/list_file.h"
#include "listimport/list_import.h"
#include "sitelists/site_list.h"
#include "tests/support/temp_install.h"

namespace {

using listimport::NameVerdict;

TEST(ImportNames, Normalised) {
    struct Case {
        const char* raw;
        NameVerdict verdict;
        const char* name;
    };
    const Case cases[] = {
        {"Example.COM", NameVerdict::kHost, "example.com"},
        {"www.example.com.", NameVerdict::kHost, "example.com"},
        {"WWW.Example.com..", NameVerdict::kHost, "example.com"},
        {"*.ads.example", NameVerdict::kHost, "ads.example"},
        {"  tab.example\t", NameVerdict::kHost, "tab.example"},
        {"%61ds.example", NameVerdict::kHost, "ads.example"},
        {"xn--bcher-kva.example", NameVerdict::kHost, "xn--bcher-kva.example"},
        {"b\303\274cher.example", NameVerdict::kHost, "xn--bcher-kva.example"},  // UTF-8
        {"B\303\234CHER.example", NameVerdict::kHost, "xn--bcher-kva.example"},
        {"under_score.example", NameVerdict::kHost, "under_score.example"},
        {"www", NameVerdict::kHost, "www"},
        {"192.0.2.7", NameVerdict::kAddress, "192.0.2.7"},
        {"192.168.1", NameVerdict::kAddress, "192.168.0.1"},
        {"0xC0.0250.1.1", NameVerdict::kAddress, "192.168.1.1"},
        {"3232235777", NameVerdict::kAddress, "192.168.1.1"},
        {"localhost", NameVerdict::kSkipped, ""},
        {"0.0.0.0", NameVerdict::kSkipped, ""},
        {"1.2.3.4.5", NameVerdict::kNotAHostName, ""},
        {"name.123", NameVerdict::kNotAHostName, ""},
        {"[2001:db8::1]", NameVerdict::kNotAHostName, ""},
        {"two..dots", NameVerdict::kNotAHostName, ""},
        {"sp ace.example", NameVerdict::kNotAHostName, ""},
        {"semi;colon.example", NameVerdict::kNotAHostName, ""},
        {"", NameVerdict::kNotAHostName, ""},
        {"\x01\x02", NameVerdict::kNotAHostName, ""},
        {"a-very-long-name-that-is-just-over-sixty-three-bytes-long.example", NameVerdict::kTooLong,
         ""},
    };
    // The name is compared only for kHost and kAddress, because the other verdicts produce no
    // stored name. What those verdicts leave in name is not checked, and the address out-value is
    // never read here.
    for (const Case& c : cases) {
        std::string name;
        std::uint32_t address = 0;
        EXPECT_EQ(listimport::NormaliseName(c.raw, name, address), c.verdict) << c.raw;
        if (c.verdict == NameVerdict::kHost || c.verdict == NameVerdict::kAddress) {
            EXPECT_EQ(name, c.name) << c.raw;
        }
    }
}

// ReadSourceLine turns one source line of the given kind into entries. A domains line may be a
// bare name, a hosts line, or an adblock "||name^" rule. In a hosts line each name after the
// leading address is its own entry with its own verdict, and the address itself gives none.
// Comments, "!" lines and blank lines give no entries. A urls line gives a host and a canonical
// path: scheme, port, query and fragment go, commas are escaped, and dot segments and doubled
// slashes collapse.
TEST(ImportLines, DomainsHostsAdblockAndUrls) {
    struct Entry {
        NameVerdict verdict;
        const char* name;
        const char* path;
    };
    struct Case {
        std::string line;
        listimport::LineKind kind;
        std::vector<Entry> entries;
    };
    using listimport::LineKind;
    // These are short names for the verdicts the table uses most.
    const NameVerdict host = NameVerdict::kHost, skipped = NameVerdict::kSkipped,
                      bad = NameVerdict::kNotAHostName;
    const Case cases[] = {
        {"ads.example", LineKind::kDomains, {{host, "ads.example", ""}}},
        {"0.0.0.0 ads.example", LineKind::kDomains, {{host, "ads.example", ""}}},
        {"127.0.0.1\tads.example  # a comment", LineKind::kDomains, {{host, "ads.example", ""}}},
        // Every name of a hosts line, each with its own verdict.
        {"0.0.0.0 a.example B.example bad;name localhost",
         LineKind::kDomains,
         {{host, "a.example", ""}, {host, "b.example", ""}, {bad, "", ""}, {skipped, "", ""}}},
        {"::1 localhost ip6-localhost", LineKind::kDomains, {{skipped, "", ""}, {skipped, "", ""}}},
        {"fe80::1%lo0 localhost", LineKind::kDomains, {{skipped, "", ""}}},
        {"0.0.0.0 0.0.0.0", LineKind::kDomains, {{skipped, "", ""}}},
        {"||ads.example^", LineKind::kDomains, {{host, "ads.example", ""}}},
        {"# only a comment", LineKind::kDomains, {}},
        {"! adblock comment", LineKind::kDomains, {}},
        {"   ", LineKind::kDomains, {}},
        {"two words", LineKind::kDomains, {{bad, "", ""}}},
        {"news.example/adult/", LineKind::kUrls, {{host, "news.example", "adult/"}}},
        {"http://Mixed.example:8080/A/b.html",
         LineKind::kUrls,
         {{host, "mixed.example", "A/b.html"}}},
        {"site.example/", LineKind::kUrls, {{host, "site.example", ""}}},
        // Paths in the filter's canonical form.
        // A query is not compared: listing the whole site for it would block too much.
        {"site.example/?page=1", LineKind::kUrls, {{NameVerdict::kQueryOnly, "", ""}}},
        {"site.example/?", LineKind::kUrls, {{host, "site.example", ""}}},
        {"site.example/ads?x=1", LineKind::kUrls, {{host, "site.example", "ads"}}},
        {"site.example/a,b", LineKind::kUrls, {{host, "site.example", "a%2Cb"}}},
        {"pct.example/%7Euser/./x/../", LineKind::kUrls, {{host, "pct.example", "~user/"}}},
        {"site.example//a//b?x#y", LineKind::kUrls, {{host, "site.example", "a/b"}}},
        {"10.1.2.3/x", LineKind::kUrls, {{NameVerdict::kAddress, "10.1.2.3", "x"}}},
        {"site.example/" +
             [] {
                 // Sixty-four "a/" segments make a 128-byte path, which the reader reports as
                 // kPathTooLong with no name or path.
                 std::string p;
                 for (int i = 0; i < 64; ++i) p += "a/";
                 return p;
             }(),
         LineKind::kUrls,
         {{NameVerdict::kPathTooLong, "", ""}}},
    };
    // The vector is reused across cases, and its size is compared with one case's entries. This
    // relies on ReadSourceLine replacing what the vector holds; if it appended, the second case
    // would already fail on size.
    std::vector<listimport::SourceEntry> entries;
    for (const Case& c : cases) {
        listimport::ReadSourceLine(c.line, c.kind, entries);
        // ASSERT ends the test on a count mismatch, which keeps the indexing below within both
        // vectors.
        ASSERT_EQ(entries.size(), c.entries.size()) << c.line;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].verdict, c.entries[i].verdict) << c.line << " #" << i;
            // Only host and address entries carry a name and path worth comparing.
            if (c.entries[i].verdict != host && c.entries[i].verdict != NameVerdict::kAddress)
                continue;
            EXPECT_EQ(entries[i].name, c.entries[i].name) << c.line;
            EXPECT_EQ(entries[i].path, c.entries[i].path) << c.line;
        }
    }
}

// Map lines have the form "category restricted|approved bit". Lines for one category OR together
// whatever their case, so bits 2 and 3 give 0x000C, and "#" comments and blank lines are skipped.
// Each bad line (a bit of 16, past the 16-bit mask; an unknown kind; a missing bit; four words)
// makes the parse fail with exactly one problem naming its line.
TEST(ImportMap, LinesAddUpAndMistakesAreReported) {
    listimport::CategoryMap map;
    std::vector<std::string> problems;
    EXPECT_TRUE(
        listimport::ParseCategoryMap("adult restricted 2\nADULT restricted 3 # sexual acts\n"
                                     "kids approved 0\n\n# comment\n",
                                     map, problems));
    EXPECT_EQ(map["adult"].restricted, 0x000C);
    EXPECT_EQ(map["kids"].approved, 0x0001);
    for (const char* bad :
         {"adult restricted 16\n", "adult both 2\n", "adult restricted\n", "a b c d\n"}) {
        listimport::CategoryMap m;
        std::vector<std::string> p;
        EXPECT_FALSE(listimport::ParseCategoryMap(bad, m, p)) << bad;
        ASSERT_EQ(p.size(), 1u) << bad;
        EXPECT_EQ(p[0].substr(0, 7), "line 1:");
    }
    // The shipped default map must parse with the same parser. problems is reused from the first
    // parse and is not checked again.
    listimport::CategoryMap shipped;
    EXPECT_TRUE(listimport::ParseCategoryMap(listimport::DefaultCategoryMap(), shipped, problems));
    EXPECT_EQ(shipped["gambling"].restricted, 1u << 10);
    EXPECT_EQ(shipped["games"].approved, 1u << 0);
}

TEST(ImportValues, CountUpInTheReservedBlock) {
    EXPECT_EQ(base::DottedAddress(listimport::CategoryValue(1)), "240.0.0.1");
    EXPECT_EQ(base::DottedAddress(listimport::CategoryValue(256)), "240.0.1.0");
    EXPECT_EQ(base::DottedAddress(listimport::CategoryValue(0xFFFFF)), "240.15.255.255");
}

// Each test gets a fresh temporary installation. Source files are written under its root, Run
// imports them into out with one fixed category map, and List and Raw read the resulting files
// back. Run also fills summary and error for the test to inspect.
class ImportTest : public ::testing::Test {
  protected:
    // Import writes its files into out, so the folder must exist before any test runs it.
    void SetUp() override {
        out = install.root() + "/out";
        std::filesystem::create_directories(out);
    }
    // Parent folders are created on demand, and binary mode keeps "\r\n" endings exactly as the
    // tests write them.
    void Write(const std::string& relative, const std::string& text) {
        const std::string path = install.root() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // games is mapped on both sides, restricted bit 12 and approved bit 0, so its names land in
    // both list files. The parse result is ignored because this map text is fixed.
    bool Run(const std::vector<listimport::ImportSource>& sources) {
        listimport::CategoryMap map;
        std::vector<std::string> problems;
        listimport::ParseCategoryMap(
            "adult restricted 3\ngambling restricted 10\nkids approved 0\n"
            "games restricted 12\ngames approved 0\n",
            map, problems);
        return listimport::Import(sources, map, out, summary, error);
    }
    // The file is unscrambled in place before decoding. A decode failure is only an EXPECT, so the
    // test goes on with an empty list and fails on its own later checks.
    dbread::ListContent List(const char* name) {
        std::string bytes = install.readFile(out + "/" + name);
        std::vector<std::uint8_t> content(bytes.begin(), bytes.end());
        sitelists::UnscrambleSiteList(content);
        dbread::ListContent list;
        dbread::ListLayout layout;
        std::string why;
        EXPECT_TRUE(
            dbread::DecodeListFile(name, content, dbread::kBuildListKinds, list, layout, why))
            << why;
        return list;
    }
    // name -> value of a raw name list, in the order written.
    std::vector<std::pair<std::string, std::uint32_t>> Raw(const char* name) {
        // The file holds a little-endian 32-bit count, then for each name one length byte, the
        // name, and a little-endian 32-bit value. For example, "a.example" takes 1 + 9 + 4 = 14
        // bytes. The final check that at reaches the file's end rules out trailing bytes.
        const std::string b = install.readFile(out + "/" + name);
        std::vector<std::pair<std::string, std::uint32_t>> names;
        // Each char goes through uint8_t before widening, so a byte of 0x80 or more is not
        // sign-extended into the higher bits.
        auto u32 = [&](std::size_t at) {
            return std::uint32_t(std::uint8_t(b[at])) |
                   std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
                   std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
                   std::uint32_t(std::uint8_t(b[at + 3])) << 24;
        };
        const std::uint32_t count = u32(0);
        std::size_t at = 4;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t n = std::uint8_t(b[at]);
            names.push_back({b.substr(at + 1, n), u32(at + 1 + n)});
            at += 1 + n + 4;
        }
        EXPECT_EQ(at, b.size());
        return names;
    }
    // A value can have more than one record in a list, so the bits of all of them are ORed; a
    // value with no record gives 0.
    std::uint16_t CategoriesOf(const dbread::ListContent& list, std::uint32_t value) {
        std::uint16_t bits = 0;
        for (const auto& r : list.addresses)
            if (r.address == value) bits |= r.categories;
        return bits;
    }
    // The pointers point into list.addresses and stay valid only while that list lives.
    std::vector<const dbread::ListRecordData*> RecordsOf(const dbread::ListContent& list,
                                                         std::uint32_t value) {
        std::vector<const dbread::ListRecordData*> records;
        for (const auto& r : list.addresses)
            if (r.address == value) records.push_back(&r);
        return records;
    }
    // name -> value of both raw name lists.
    std::map<std::string, std::uint32_t> Values() {
        // A name present in both raw lists fails emplace and is reported, so this also checks that
        // each name is written to exactly one of them.
        std::map<std::string, std::uint32_t> value;
        for (const char* list : {"DNSRAW.NOT", "DNSRAW.YES"})
            for (const auto& [n, v] : Raw(list))
                EXPECT_TRUE(value.emplace(n, v).second) << n << " twice";
        return value;
    }

    testsupport::TempInstall install;
    std::string out, error;
    listimport::ImportSummary summary;
};

TEST_F(ImportTest, NamesMergeAcrossCategoriesIntoSharedValues) {
    Write("tree/adult/domains", "a.example\nWWW.a.example\nboth.example\nc.example\n");
    Write("tree/gambling/domains", "both.example\nd.example\n");
    Write("tree/games/domains", "play.example\n");
    Write("tree/kids/domains", "kid.example\n");
    ASSERT_TRUE(Run({{listimport::ImportSource::kTree, install.root() + "/tree", ""}})) << error;
    EXPECT_FALSE(summary.partial());

    // Raw is called directly rather than through Values, so the order of each list can be checked
    // on its own.
    const auto rawNot = Raw("DNSRAW.NOT"), rawYes = Raw("DNSRAW.YES");
    std::map<std::string, std::uint32_t> value;
    for (const auto& [n, v] : rawNot) value[n] = v;
    for (const auto& [n, v] : rawYes) value[n] = v;
    // Sorted, each name once; a name with approved bits only in DNSRAW.YES.
    std::vector<std::string> notNames;
    for (const auto& p : rawNot) notNames.push_back(p.first);
    EXPECT_EQ(notNames, (std::vector<std::string>{"a.example", "both.example", "c.example",
                                                  "d.example", "play.example"}));
    // play.example has approved bits too but sits in DNSRAW.NOT because it also has restricted
    // ones. Only kid.example, with approved bits alone, goes to DNSRAW.YES.
    ASSERT_EQ(rawYes.size(), 1u);
    EXPECT_EQ(rawYes[0].first, "kid.example");

    EXPECT_EQ(value["a.example"], value["c.example"]) << "the same bits share a value";
    // both.example carries adult and gambling bits together, so it needs a value no
    // single-category name shares.
    EXPECT_NE(value["a.example"], value["both.example"]);
    const auto restricted = List("VELDA.NOT"), approved = List("VELDA.YES");
    EXPECT_TRUE(approved.approved);
    EXPECT_EQ(CategoriesOf(restricted, value["both.example"]), (1u << 3) | (1u << 10));
    EXPECT_EQ(CategoriesOf(restricted, value["d.example"]), 1u << 10);
    // A category in both lists: the name's one value is in both.
    EXPECT_EQ(CategoriesOf(restricted, value["play.example"]), 1u << 12);
    EXPECT_EQ(CategoriesOf(approved, value["play.example"]), 1u << 0);
    EXPECT_EQ(CategoriesOf(approved, value["kid.example"]), 1u << 0);
    // v & 0xF0 tests the top four bits of the value's lowest byte, which the message takes as the
    // first octet.
    for (const auto& [n, v] : value)
        EXPECT_EQ(v & 0xF0, 0xF0u) << n << " has a value in 240.0.0.0/4";
    EXPECT_EQ(summary.categories["adult"].read, 4u);
}

TEST_F(ImportTest, PathsAddressesAndBadInputAreReportedNotFatal) {
    Write("tree/adult/domains", std::string("good.example\nbad line here\n") +
                                    std::string(5000, 'x') +
                                    "\n\x01\x02\x03\n192.0.2.9\nlast.example");
    Write("tree/adult/urls", "news.example/adult/\nnews.example/adult/more\n");
    Write("tree/unmapped/domains", "u1.example\nu2.example\n");
    Write("hosts.txt", "0.0.0.0 gamble.example\n127.0.0.1 localhost\n");
    // The missing folder is reported while the other sources still import, so Run succeeds with a
    // partial summary.
    ASSERT_TRUE(Run({{listimport::ImportSource::kTree, install.root() + "/tree", ""},
                     {listimport::ImportSource::kTree, install.root() + "/missing", ""},
                     {listimport::ImportSource::kList, install.root() + "/hosts.txt", "gambling"}}))
        << error;
    EXPECT_TRUE(summary.partial());
    // The 5000-byte line counts only as too long, not also as a bad name, so two lines remain
    // here.
    EXPECT_EQ(summary.leftOut["not a host name"], 2u);
    EXPECT_EQ(summary.leftOut["line over 4096 bytes"], 1u);
    EXPECT_EQ(summary.leftOut["category not in the category map"], 2u);
    std::string reports;
    for (const auto& r : summary.reports) reports += r + "\n";
    EXPECT_NE(reports.find("adult/domains:2: not a host name"), std::string::npos) << reports;
    EXPECT_NE(reports.find("adult/domains:3: a line over 4096 bytes"), std::string::npos)
        << reports;
    EXPECT_NE(reports.find("adult/domains:4: not a host name"), std::string::npos) << reports;
    EXPECT_NE(reports.find("missing: not a folder of categories"), std::string::npos) << reports;
    EXPECT_NE(reports.find("\"unmapped\" is not in the category map: 2 entries"), std::string::npos)
        << reports;

    const auto restricted = List("VELDA.NOT");
    std::uint32_t address = 0;
    base::ParseDottedAddress("192.0.2.9", address);
    EXPECT_EQ(CategoriesOf(restricted, address), 1u << 3) << "an address stands for itself";
    auto value = Values();
    EXPECT_TRUE(value.count("last.example")) << "a last line without its newline";
    EXPECT_TRUE(value.count("gamble.example"));
    // Both urls lines for news.example share one record holding two items.
    const auto news = RecordsOf(restricted, value["news.example"]);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]->items.size(), 2u);
    // For every category, counted lines split exactly into kept and left out. Adult reads 8 = 5
    // kept + 3 left out, and unmapped has both of its lines left out.
    for (const char* category : {"adult", "gambling", "unmapped"}) {
        const auto& c = summary.categories[category];
        EXPECT_EQ(c.read, c.kept + c.leftOut) << category;
    }
    EXPECT_EQ(summary.categories["adult"].kept, 5u);
}

// A host with paths is one record: its path items, and a site-block item with the site's own
// bits when it is listed whole too; a list without path items for it takes it as a plain
// value. Its name points at that record alone, and its parents are listed on their own.
TEST_F(ImportTest, AHostWithPathsKeepsItsWholeSiteInOneRecord) {
    // parent.example is listed whole while only sub.parent.example has a path, so the parent keeps
    // its own plain value.
    Write("tree/adult/domains", "both.example\nparent.example\n");
    Write("tree/adult/urls",
          "both.example/adult/\npathonly.example/p/\nmixed.example/x/\nwider.example/y/\n"
          "sub.parent.example/z/\n");
    Write("tree/kids/domains", "mixed.example\n");
    Write("tree/gambling/domains", "wider.example\n");
    ASSERT_TRUE(Run({{listimport::ImportSource::kTree, install.root() + "/tree", ""}})) << error;
    EXPECT_FALSE(summary.partial());
    const auto restricted = List("VELDA.NOT"), approved = List("VELDA.YES");
    auto value = Values();
    // The site-block item uses a path key built like any path item, from a fixed marker instead of
    // a path.
    const auto siteBlock = dbread::PathKeyForLevel(3, "!SLBLOCK!");
    using Items = std::vector<dbread::ListItemData>;
    auto item = [](std::uint16_t bits, const char* path) {
        return dbread::ListItemData{bits, dbread::PathKeyForLevel(3, path)};
    };
    struct Case {
        const char* host;
        Items restrictedItems;
        std::uint16_t restrictedWhole;  // a record without items
        std::uint16_t approvedWhole;
    };
    // mixed.example is listed whole only in kids, an approved category. Its restricted record
    // therefore holds the path alone, and the whole site appears as an item-less record in
    // VELDA.YES. wider.example is whole in gambling, so its site-block item carries bit 10 while
    // its path carries bit 3.
    const Case cases[] = {
        {"both.example", {item(1u << 3, "adult/"), {1u << 3, siteBlock}}, 0, 0},
        {"pathonly.example", {item(1u << 3, "p/")}, 0, 0},
        {"mixed.example", {item(1u << 3, "x/")}, 0, 1u << 0},
        {"wider.example", {item(1u << 3, "y/"), {1u << 10, siteBlock}}, 0, 0},
        {"sub.parent.example", {item(1u << 3, "z/")}, 0, 0},
    };
    std::set<std::uint32_t> values;
    for (const Case& c : cases) {
        ASSERT_TRUE(value.count(c.host)) << c.host;
        const std::uint32_t v = value[c.host];
        // Two hosts with paths never share a value, since each value's record holds that host's
        // own items.
        EXPECT_TRUE(values.insert(v).second) << c.host << " has a value of its own";
        const auto r = RecordsOf(restricted, v);
        ASSERT_EQ(r.size(), 1u) << c.host;
        EXPECT_EQ(r[0]->items, c.restrictedItems) << c.host;
        const auto a = RecordsOf(approved, v);
        ASSERT_EQ(a.size(), c.approvedWhole ? 1u : 0u) << c.host;
        if (c.approvedWhole) {
            EXPECT_TRUE(a[0]->items.empty());
            EXPECT_EQ(a[0]->categories, c.approvedWhole);
        }
    }
    EXPECT_EQ(CategoriesOf(restricted, value["parent.example"]), 1u << 3);
    EXPECT_NE(value["parent.example"], value["sub.parent.example"]);
    // The 7 kept are two domains lines and five urls lines, all in adult; five distinct hosts have
    // paths.
    EXPECT_EQ(summary.categories["adult"].kept, 7u);
    EXPECT_EQ(summary.pathHosts, 5u);
}

// Every name of a hosts line counts and goes in; names in their canonical form.
TEST_F(ImportTest, HostsLinesGiveEveryNameAndNamesAreCanonical) {
    // localhost is skipped and not counted, so gambling reads 5 names from these three lines: a,
    // b, c, d and bad;name. Only bad;name is left out.
    Write("hosts.txt",
          "0.0.0.0 a.example b.example\n127.0.0.1 localhost c.example\n"
          "0.0.0.0 d.example bad;name\n");
    // These spellings go through the same normalisation as the unit cases above. The upper-case
    // UTF-8 name becomes its xn-- form, and the three-part address becomes 192.168.0.1.
    Write("tree/adult/domains", "B\303\234CHER.example\n192.168.1\n");
    Write("tree/adult/urls", "pct.example/%7Euser/./x/../\n");
    ASSERT_TRUE(Run({{listimport::ImportSource::kList, install.root() + "/hosts.txt", "gambling"},
                     {listimport::ImportSource::kTree, install.root() + "/tree", ""}}))
        << error;
    const auto& gambling = summary.categories["gambling"];
    EXPECT_EQ(gambling.read, 5u);
    EXPECT_EQ(gambling.kept, 4u);
    EXPECT_EQ(gambling.leftOut, 1u);
    auto value = Values();
    for (const char* name :
         {"a.example", "b.example", "c.example", "d.example", "xn--bcher-kva.example"})
        EXPECT_TRUE(value.count(name)) << name;
    EXPECT_FALSE(value.count("localhost"));
    const auto restricted = List("VELDA.NOT");
    std::uint32_t address = 0;
    base::ParseDottedAddress("192.168.0.1", address);
    EXPECT_EQ(CategoriesOf(restricted, address), 1u << 3);
    const auto pct = RecordsOf(restricted, value["pct.example"]);
    ASSERT_EQ(pct.size(), 1u);
    ASSERT_EQ(pct[0]->items.size(), 1u);
    EXPECT_EQ(pct[0]->items[0].key, dbread::PathKeyForLevel(3, "~user/"));
}

// Past the list file's 1 MB the last hosts with paths are left out: their paths go, their
// sites stay listed whole under the plain value of their bits, and the summary counts
// exactly the entries that went in and those that did not.
TEST_F(ImportTest, WhatPassesTheListFileLimitIsLeftOutAndCounted) {
    // Each of the 90000 hosts has a p/ path. host89999 also has a second path q/ and is listed
    // whole, as are plain.example and host0.example. That makes 90001 urls lines and 3 domains
    // lines, 90004 read in all.
    std::string urls;
    for (int i = 0; i < 90000; ++i) urls += "host" + std::to_string(i) + ".example/p/\n";
    urls += "host89999.example/q/\n";
    Write("tree/adult/urls", urls);
    Write("tree/adult/domains", "host89999.example\nplain.example\nhost0.example\n");
    ASSERT_TRUE(Run({{listimport::ImportSource::kTree, install.root() + "/tree", ""}})) << error;
    // host89999 is among the hosts cut, and its two urls lines make the count one more than the
    // number of hosts dropped.
    const std::size_t left = summary.leftOut["the list file holds at most 1 MB"];
    const std::size_t droppedHosts = 90000 - summary.pathHosts;
    EXPECT_GT(droppedHosts, 0u);
    EXPECT_EQ(left, droppedHosts + 1) << "each urls line of a host left out";
    const auto& adult = summary.categories["adult"];
    EXPECT_EQ(adult.read, 90004u);
    EXPECT_EQ(adult.leftOut, left);
    EXPECT_EQ(adult.kept, 90004u - left);
    EXPECT_LE(install.readFile(out + "/VELDA.NOT").size(), dbread::kMaxListFileSize);

    const auto restricted = List("VELDA.NOT");
    const auto raw = Raw("DNSRAW.NOT");
    // The raw names are the kept path hosts, which include host0.example, plus plain.example and
    // host89999.example.
    EXPECT_EQ(raw.size(), summary.pathHosts + 2)
        << "the kept hosts, plain.example and host89999.example";
    // Every value a raw name points at must have a record in VELDA.NOT, so no name is left
    // referring to a dropped record.
    std::set<std::uint32_t> inList;
    for (const auto& r : restricted.addresses) inList.insert(r.address);
    for (const auto& [name, v] : raw)
        EXPECT_TRUE(inList.count(v)) << name << " points at a value left out";
    auto value = Values();
    EXPECT_EQ(value["host89999.example"], value["plain.example"])
        << "a site left out with its paths stays listed whole";
    EXPECT_NE(value["host0.example"], value["plain.example"]);
    // host0.example is kept with its path and is also listed whole, so it carries both items in
    // its one record.
    const auto host0 = RecordsOf(restricted, value["host0.example"]);
    ASSERT_EQ(host0.size(), 1u);
    EXPECT_EQ(host0[0]->items.size(), 2u) << "its path and its site block";
}

TEST_F(ImportTest, AddressesPastTheIndexAreLeftOutAndCounted) {
    // Address i is spelled 10.(i>>16).((i>>8)&255).(i&255), so 70000 = 65536 + 17·256 + 112 gives
    // 10.1.17.112. All 98400 addresses are distinct, and 96 of them fall past the 98304 the index
    // holds.
    std::string domains;
    for (int i = 0; i < 98400; ++i)
        domains += "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                   std::to_string(i & 255) + "\n";
    Write("tree/gambling/domains", domains);
    ASSERT_TRUE(Run({{listimport::ImportSource::kTree, install.root() + "/tree", ""}})) << error;
    EXPECT_EQ(summary.leftOut["the address index holds at most 98304 entries"], 96u);
    EXPECT_EQ(summary.categories["gambling"].kept, 98304u);
    EXPECT_EQ(List("VELDA.NOT").addresses.size(), 98304u);
}

// Enough names for several partitions and several pieces per file, read on every thread:
// the raw lists hold each name once, in order, with the value of all its categories; lines
// are numbered across the pieces.
TEST_F(ImportTest, ALargeImportIsSortedAndMergedAcrossPartitions) {
    // Categories are paired with bits by index, using the same bits Run maps them to. expected
    // therefore holds each name's ORed restricted and approved bits across all four files.
    const char* categories[] = {"adult", "gambling", "kids", "games"};
    const listimport::CategoryBits bits[] = {
        {1u << 3, 0}, {1u << 10, 0}, {0, 1u << 0}, {1u << 12, 1u << 0}};
    std::map<std::string, listimport::CategoryBits> expected;
    // A fixed-seed linear congruential generator makes the names the same on every run. Names are
    // 4 to 19 letters plus a number below 40000, so many repeat within and across categories.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::size_t longLine = 0;
    for (int c = 0; c < 4; ++c) {
        std::string text;
        std::size_t lines = 0;
        for (int i = 0; i < 70000; ++i) {
            std::string name;
            for (int k = 0, n = 4 + static_cast<int>(next() >> 28); k < n; ++k)
                name += static_cast<char>('a' + (next() >> 16) % 26);
            name += "-" + std::to_string(next() % 40000) + ".example";
            text += (i % 3 == 0 ? "www." : "") + name + (i % 5 == 0 ? "\r\n" : "\n");
            ++lines;
            listimport::CategoryBits& e = expected[name];
            e.restricted |= bits[c].restricted;
            e.approved |= bits[c].approved;
            if (c == 1 && i == 50000) {
                text += std::string(3 << 20, 'y') + "\n";  // a line longer than a piece
                longLine = ++lines;
            }
        }
        Write(std::string("tree/") + categories[c] + "/domains", text);
    }
    ASSERT_TRUE(Run({{listimport::ImportSource::kTree, install.root() + "/tree", ""}})) << error;
    ASSERT_EQ(summary.reports.size(), 1u);
    EXPECT_EQ(summary.reports[0], install.root() + "/tree/gambling/domains:" +
                                      std::to_string(longLine) + ": a line over 4096 bytes");
    const auto restricted = List("VELDA.NOT"), approved = List("VELDA.YES");
    std::vector<std::string> names;
    // Within each raw list every name must be strictly greater than the one before, which rules
    // out both disorder and duplicates after partitions are merged.
    for (const char* list : {"DNSRAW.NOT", "DNSRAW.YES"}) {
        const auto raw = Raw(list);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const auto& [name, v] = raw[i];
            if (i > 0) {
                EXPECT_LT(raw[i - 1].first, name) << list;
            }
            names.push_back(name);
            const auto it = expected.find(name);
            ASSERT_NE(it, expected.end()) << name;
            // The value's records in each list must hold exactly the name's expected bits, so a
            // name with no approved bits must have no record in VELDA.YES.
            EXPECT_EQ(CategoriesOf(restricted, v), it->second.restricted) << name;
            EXPECT_EQ(CategoriesOf(approved, v), it->second.approved) << name;
        }
    }
    // Together the two raw lists hold every expected name once, and the summary's name count
    // agrees.
    EXPECT_EQ(names.size(), expected.size());
    EXPECT_EQ(summary.names, expected.size());
}

// The only source is a list file that does not exist. A missing source beside readable ones is
// only reported, but this one fails the import and no list file is written.
TEST_F(ImportTest, NothingReadableIsAFailure) {
    EXPECT_FALSE(Run({{listimport::ImportSource::kList, install.root() + "/none.txt", "adult"}}));
    EXPECT_NE(error.find("no source could be read"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(out + "/VELDA.NOT"));
}

}  // namespace
