// List parsing into real databases: lists made by veldana-list and the administrator's
// site lists and domains go through the record file engine with the build's parameters, and
// the finished file is read back through the database reader.
#include "dbbuild/list_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dbbuild/record_file.h"
#include "dbread/record_reader.h"
#include "dbread/text.h"
#include "resolve/resolvers.h"
#include "sitelists/line_reader.h"
#include "sitelists/site_list.h"
#include "tests/dbbuild/list_test_support.h"
#include "tests/support/temp_install.h"

namespace {

using namespace dbbuild;
using namespace dbread;
using namespace listtest;
using sitelists::SiteList;

// What a lookup of one address should return: the record's categories word and its items as
// (categories, key) pairs in the order the block holds them; tests pass std::nullopt instead when
// no record may be found.
struct Expected {
    std::uint16_t categories;
    std::vector<std::pair<std::uint16_t, Bytes>> items;  // bits and key, in block order
};

// Each test gets its own temporary install, and every helper below reads or writes files inside
// it.
class ListDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        // The record file, list parser, line files and site lists keep module-wide state, so it is
        // reset before each test to clear anything a failed test left behind, and again after it.
        ResetRecordFile();
        ResetListParser();
        sitelists::ResetLineFiles();
        sitelists::ResetSiteLists();
    }
    void TearDown() override {
        ResetRecordFile();
        ResetListParser();
        sitelists::ResetLineFiles();
        sitelists::ResetSiteLists();
    }

    // The database every test builds; Create writes it and Finish reads it back.
    std::string Db() const { return install_.file("TEST.BIN"); }

    // IPADDR.LST with one record per host, so that nothing needs the network.
    void WriteAddressCache(const std::map<std::string, std::vector<std::uint32_t>>& hosts) {
        // Each host becomes one zero-filled record of kAddressRecordSize bytes: the name from byte
        // 0, then its addresses as 32-bit words from kRecordNameSize on, 4 bytes apart. Unused
        // address words stay 0, and records follow the map's sorted host order.
        Bytes file;
        for (const auto& [host, addresses] : hosts) {
            Bytes record(resolve::kAddressRecordSize, 0);
            std::copy(host.begin(), host.end(), record.begin());
            for (std::size_t i = 0; i < addresses.size(); ++i)
                Set32(record, resolve::kRecordNameSize + 4 * i, addresses[i]);
            file.insert(file.end(), record.begin(), record.end());
        }
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any resolver reads it.
        std::ofstream(install_.file("IPADDR.LST"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }

    // Runs the built veldana-list tool on the source text to write the list file `out` at the
    // given format level and kind; paths are single-quoted for the shell, and a nonzero exit fails
    // with the tool's stderr.
    void MakeList(const std::string& source, const std::string& out, int level, bool approved) {
        install_.writeFile(install_.file("list.txt"), source);
        std::string stdoutText, stderrText;
        const std::string command = testsupport::BuiltProgram("veldana-list") + " make '" +
                                    install_.file("list.txt") + "' '" + install_.file(out) +
                                    "' --level " + std::to_string(level) + " --kind " +
                                    (approved ? "approved" : "restricted");
        ASSERT_EQ(testsupport::RunCommand(command, &stdoutText, &stderrText), 0) << stderrText;
    }

    void Create() {
        // A new database sized with the build's path data size and address and name capacities;
        // every Rdb call here reports success as 1.
        ASSERT_EQ(RdbCreate(Db(), kBuildPathDataSize, kBuildAddressCapacity, kBuildNameCapacity),
                  1);
    }
    void Finish() {
        // Indexes are built with the arguments 0 and 0xFFFF and the file is closed before it is
        // loaded whole into bytes_ and opened as image_, because every lookup afterwards reads
        // image_.
        ASSERT_EQ(RdbBuildIndexes(0, 0xFFFF), 1);
        ASSERT_EQ(RdbClose(), 1);
        std::string error;
        ASSERT_TRUE(LoadFile(Db(), bytes_, error)) << error;
        ASSERT_TRUE(OpenImage(bytes_, image_, error)) << error;
    }

    // An absent expectation requires kAbsent. A present one requires kFound, the same categories,
    // and the same item list in order.
    void ExpectAddress(std::uint32_t address, const std::optional<Expected>& expected) {
        SCOPED_TRACE(DottedAddress(address));
        AddressEntry entry;
        std::string error;
        const Lookup found = FindAddress(image_, address, entry, error);
        ASSERT_EQ(found, expected ? Lookup::kFound : Lookup::kAbsent) << error;
        if (!expected) return;
        EXPECT_EQ(entry.categories, expected->categories);
        std::vector<std::pair<std::uint16_t, Bytes>> items;
        // Only each item's categories and key are kept, so the comparison ignores any other fields
        // of the entry.
        for (const auto& item : entry.items) items.emplace_back(item.categories, item.key);
        EXPECT_EQ(items, expected->items);
    }

    // The name is looked up by the key built from both name and flags. Only the low byte of the
    // flags is compared with the stored ones, so 0x0182 must come back as 0x82.
    void ExpectName(const std::string& name, std::uint16_t flags, std::uint16_t categories) {
        SCOPED_TRACE(name);
        NameEntry entry;
        std::string error;
        ASSERT_EQ(FindName(image_, MakeNameKey(name, flags).bytes, entry, error), Lookup::kFound)
            << error;
        EXPECT_EQ(entry.categories, categories);
        EXPECT_EQ(entry.flags, flags & 0xFF);
    }

    // The flags of an address record as stored in the table (the index does not carry them).
    std::uint16_t StoredFlags(std::uint32_t address) const {
        // Reads a little-endian 16-bit word of the loaded file.
        auto u16 = [&](std::size_t o) {
            return static_cast<std::uint16_t>(bytes_[o] | (bytes_[o + 1] << 8));
        };
        // The count of records in use is a 32-bit value stored as two 16-bit words at bytes 112
        // and 114, low word first.
        const std::size_t inUse = u16(80 + 32) | (u16(80 + 34) << 16);
        const std::size_t records = image_.layout.address.recordOffset;
        // Scans only the records in use. Each record's address is rebuilt from its high half at
        // record byte 4 and its low half at byte 16, and the flags are the word at byte 6.
        for (std::size_t r = 0; r < inUse; ++r) {
            const std::size_t o = records + kAddressRecordSize * r;
            if ((static_cast<std::uint32_t>(u16(o + 4)) << 16 | u16(o + 16)) == address)
                return u16(o + 6);
        }
        // Without a matching record the test fails and 0 is returned, so no caller's comparison
        // can pass by accident.
        ADD_FAILURE() << "no record of " << DottedAddress(address);
        return 0;
    }

    // The key MakePathKey builds for a path, in the same form as the items' keys.
    Bytes Key(std::string_view path) {
        std::vector<std::uint8_t> key;
        MakePathKey(path, key);
        return key;
    }

    // Owns the temporary directory that holds TEST.BIN, IPADDR.LST and the list and site files.
    testsupport::TempInstall install_;
    // The finished database's bytes. They are filled only by Finish, as is image_, which is opened
    // from them.
    Bytes bytes_;
    DatabaseImage image_;
};

// ---- Category lists made by the tool, for every level and kind ----

struct ListCase {
    // The format level veldana-list writes, 1 to 3.
    int level;
    bool approved;
};
// Lets gtest print a case as, for example, "level 2 approved" in failure messages.
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << "level " << c.level << (c.approved ? " approved" : " restricted");
}

// One instance per ListCase; GetParam gives the level and kind.
class ListDatabaseOfLevel : public ListDatabase, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListDatabaseOfLevel, CarriesRecordsPathsSiteBlocksAndAliases) {
    const auto [level, approved] = GetParam();
    // The list's file name depends only on its kind.
    const std::string name = approved ? "VELDA.YES" : "VELDA.NOT";
    // Every level gets two address lines and a name line. Only levels above 1 add site-block and
    // alias lines, which the level-1 expectations below rely on.
    std::string source =
        "address 10.1.2.3 0x0005\n"
        "address 10.1.2.4 path /ads/top 0x0001 path /img 0x0004   # bits 1 and 4 give 5\n"
        "name www.example.com\n";
    if (level > 1)
        source +=
            "block 10.9.9.9 0x0002\n"
            "block 10.9.9.8 path /x 0x0002\n"
            "alias 10.1.2.3 10.1.2.30\n";
    MakeList(source, name, level, approved);

    Create();
    // Loading must report the level that veldana-list wrote into the list.
    ASSERT_EQ(LoadCategoryList(name), 1);
    EXPECT_EQ(ListFormatLevel(), level);
    // The sentinels are checked below as the record at 0xFFFFFFFF and the name Z.Z.Z.Z.Z.
    PutSentinels();
    // An approved list's addresses are stored with kFlagOpposite. Both kinds report the two
    // address lines.
    EXPECT_EQ(PutListAddresses(approved ? kFlagOpposite : 0, false), 2);
    if (!approved) {
        // Site-block lines are put only for restricted lists: two at levels 2 and 3, none at level
        // 1, whose source has none.
        EXPECT_EQ(PutListAddresses(0, true), level > 1 ? 2 : 0);
    }
    // Aliases are put only at level 2 and above.
    if (level >= 2) PutListAliases();
    Finish();

    // At level 3 a path key is a list of segment values, one per segment, so "ads/top" becomes two
    // values; lower levels keep text.
    const bool segments = level == 3;
    const Bytes adsTop = segments ? Values({kCrcAds, kCrcAdsTop}) : Text("ads/top");
    const Expected whole{0x0005, {}};
    ExpectAddress(Ip(10, 1, 2, 3), whole);
    // The record's categories are the OR of its items' bits: 0x0001 | 0x0004 = 0x0005.
    ExpectAddress(Ip(10, 1, 2, 4), Expected{0x0005, {{0x0001, adsTop}, {0x0004, Key("img")}}});
    ExpectAddress(Ip(10, 1, 2, 30), level > 1 ? std::optional(whole) : std::nullopt);
    // Site-block records exist only in restricted databases above level 1.
    const bool blocks = level > 1 && !approved;
    ExpectAddress(
        Ip(10, 9, 9, 9),
        blocks ? std::optional(Expected{
                     0x1002, {{0x1000, segments ? Values({kCrcSlBlock}) : Text("!slblock!")}}})
               : std::nullopt);
    // A site-block record with its own items keeps them and gets no "!SLBLOCK!" item.
    ExpectAddress(Ip(10, 9, 9, 8),
                  blocks ? std::optional(Expected{0x0002, {{0x0002, Key("x")}}}) : std::nullopt);
    // The sentinel record takes all categories, and its single item has categories 0.
    ExpectAddress(0xFFFFFFFF,
                  Expected{0xFFFF, {{0, segments ? Values({kCrcTest}) : Text("test")}}});
    // The kind's flag is stored in the table, where the index does not show it.
    EXPECT_EQ(StoredFlags(Ip(10, 1, 2, 3)), approved ? kFlagOpposite : 0);
    ExpectName("Z.Z.Z.Z.Z", kFlagApprovedDomain, 0xFFFF);
}

// All three levels, each for both kinds.
INSTANTIATE_TEST_SUITE_P(Levels, ListDatabaseOfLevel,
                         ::testing::Values(ListCase{1, false}, ListCase{1, true},
                                           ListCase{2, false}, ListCase{2, true},
                                           ListCase{3, false}, ListCase{3, true}),
                         [](const auto& info) {
                             // Builds test names such as "Level2Approved" from the level and kind.
                             return "Level" + std::to_string(info.param.level) +
                                    (info.param.approved ? "Approved" : "Restricted");
                         });

// ---- The administrator's sites and domains ----

class ListSiteEntries : public ListDatabase {
  protected:
    void SetUp() override {
        ListDatabase::SetUp();
        WriteAddressCache({
            {"blocked.example", {Ip(1, 2, 3, 4), Ip(1, 2, 3, 5)}},
            {"pathsite.example", {Ip(1, 2, 3, 6)}},
            {"block2.example", {Ip(1, 2, 3, 7)}},
            {"one.example", {Ip(2, 2, 2, 1)}},
            {"two.example", {Ip(2, 2, 2, 2)}},
            {"three.example", {Ip(2, 2, 2, 3)}},
            {"good.example", {Ip(5, 6, 7, 8)}},
            {"also.example", {Ip(1, 2, 3, 5)}},
        });
        // One line ends in CRLF, and the empty line ends reading, so three.example is never used
        // (checked below).
        install_.writeFile(install_.file("sites.txt"),
                           "one.example\r\ntwo.example\n\nthree.example\n");
        using sitelists::SetSiteName;
        // Slots 0, 1 and 3 are filled with slot 2 left empty, and slot 519 sits past a run of
        // empty slots.
        SetSiteName(SiteList::kRestricted, 0, "blocked.example");
        SetSiteName(SiteList::kRestricted, 1, "sites.txt");
        // A full URL with scheme, port and path: its host is resolved and its path becomes the
        // item key ads/top.
        SetSiteName(SiteList::kRestricted, 3, "http://pathsite.example:8080/ads/top");
        SetSiteName(SiteList::kRestricted, 512 + 7, "block2.example");
        SetSiteName(SiteList::kApproved, 0, "good.example");
        SetSiteName(SiteList::kApproved, 600, "also.example");
        // Domain records of both kinds. Their names come back below reversed by label, except the
        // dotted address.
        sitelists::SetDomainRecord(0, sitelists::kDomainRestricted, "bad.example.com");
        sitelists::SetDomainRecord(1, sitelists::kDomainApproved, "good.org");
        sitelists::SetDomainRecord(2, sitelists::kDomainApproved, "10.1.2.3");
        sitelists::SetDomainRecord(900, 7, "x.y.z");  // any nonzero kind is approved
    }
};

// Level 3 is set before Create, so path keys are segment values.
TEST_F(ListSiteEntries, RestrictingDatabaseTakesRestrictionsAndRemovesApprovals) {
    SetListFormatLevel(3);
    Create();
    PutSentinels();
    SitePipeline sites(resolve::LookupOrResolve);
    PutSiteEntries(false, sites);
    PutDomains();
    Finish();

    const Expected all{0xFFFF, {}};
    ExpectAddress(Ip(1, 2, 3, 4), all);
    ExpectAddress(Ip(1, 2, 3, 5), std::nullopt);  // added, then removed by an approval
    // The path site's item keeps all categories and is keyed by the values of "ads" and "ads/top".
    ExpectAddress(Ip(1, 2, 3, 6), Expected{0xFFFF, {{0xFFFF, Values({kCrcAds, kCrcAdsTop})}}});
    ExpectAddress(Ip(1, 2, 3, 7), all);  // block 2, behind empty slots
    ExpectAddress(Ip(2, 2, 2, 1), all);  // the lines of the file, up to the empty one
    ExpectAddress(Ip(2, 2, 2, 2), all);
    ExpectAddress(Ip(2, 2, 2, 3), std::nullopt);
    // In a restricting database an approval adds no record of its own.
    ExpectAddress(Ip(5, 6, 7, 8), std::nullopt);  // an approval: categories 0

    // Stored addresses follow the resolution; a file entry holds its full path.
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kRestricted, 0), Ip(1, 2, 3, 4));
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kRestricted, 3), Ip(1, 2, 3, 6));
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kApproved, 600), Ip(1, 2, 3, 5));
    EXPECT_EQ(sitelists::SiteName(SiteList::kRestricted, 1), install_.file("sites.txt"));
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kRestricted, 1), 0u);

    // A restricted domain keeps all categories; approved ones get 0xFEFE and kFlagApprovedDomain.
    ExpectName("com.example.bad", 0x0182, 0xFFFF);  // 0xFF lead byte
    ExpectName("org.good", kFlagApprovedDomain, 0xFEFE);
    // A dotted address is not reversed, unlike the names around it.
    ExpectName("10.1.2.3", kFlagApprovedDomain, 0xFEFE);
    ExpectName("z.y.x", kFlagApprovedDomain, 0xFEFE);
}

// Level 1 is set, so keys are text, as the sentinel's "test" item shows.
TEST_F(ListSiteEntries, ApprovingDatabaseTakesApprovalsAndTextKeys) {
    SetListFormatLevel(1);
    Create();
    PutSentinels();
    SitePipeline sites(resolve::LookupOrResolve);
    PutSiteEntries(true, sites);
    PutDomains();
    Finish();

    ExpectAddress(Ip(5, 6, 7, 8), Expected{0xFFFF, {}});
    // Restrictions come first and add records without categories; the approval of one of
    // their addresses gives it all categories.
    ExpectAddress(Ip(1, 2, 3, 4), std::nullopt);
    ExpectAddress(Ip(1, 2, 3, 5), Expected{0xFFFF, {}});
    ExpectAddress(Ip(1, 2, 3, 6), std::nullopt);
    ExpectAddress(Ip(2, 2, 2, 1), std::nullopt);
    // The path site's record is still in the table with these flags, though the lookup does not
    // find it.
    EXPECT_EQ(StoredFlags(Ip(1, 2, 3, 6)), 0x0102);
    ExpectAddress(0xFFFFFFFF, Expected{0xFFFF, {{0, Text("test")}}});
    // Restricted domains are stored the same way in both kinds of database.
    ExpectName("com.example.bad", 0x0182, 0xFFFF);
}

TEST_F(ListSiteEntries, OppositeEntriesRemoveListAddressesOrAddExceptions) {
    // The two hosts resolve onto the list's two addresses, and clearing the site lists drops the
    // slots that SetUp filled.
    WriteAddressCache(
        {{"exception.example", {Ip(10, 1, 2, 3)}}, {"gone.example", {Ip(10, 1, 2, 4)}}});
    sitelists::ResetSiteLists();
    sitelists::SetSiteName(SiteList::kApproved, 0, "exception.example/safe");
    sitelists::SetSiteName(SiteList::kApproved, 1, "gone.example");
    MakeList("address 10.1.2.3 4\naddress 10.1.2.4 8\n", "VELDA.NOT", 2, false);

    Create();
    ASSERT_EQ(LoadCategoryList("VELDA.NOT"), 1);
    PutSentinels();
    PutListAddresses(0, false);
    SitePipeline sites(resolve::LookupOrResolve);
    PutSiteEntries(false, sites);
    Finish();
    // The approval with a path keeps the list's categories and adds an exception item with
    // categories 0, keyed "safe".
    ExpectAddress(Ip(10, 1, 2, 3), Expected{0x0004, {{0, Text("safe")}}});
    // The whole-site approval removes the list's record.
    ExpectAddress(Ip(10, 1, 2, 4), std::nullopt);
}

TEST_F(ListSiteEntries, PathsAreKeyedInTheirCanonicalForm) {
    // Lines of a site file hold 127 characters; at level 3 every '/' adds 4 key bytes.
    // Repeated slashes are one, so a path of slashes alone is the whole site.
    WriteAddressCache({{"deep.example", {Ip(3, 3, 3, 3)}},
                       {"ok.example", {Ip(3, 3, 3, 4)}},
                       {"dots.example", {Ip(3, 3, 3, 5)}}});
    std::string ok = "ok.example/";
    // "ok.example/" is 11 characters, and 58 "b/" make 116 more, giving 127. At level 3 that is 58
    // segment values of 4 bytes, 232 bytes in all.
    for (int i = 0; i < 58; ++i) ok += "b/";  // 127 characters, 58 values: 232 bytes
    // One hundred slashes collapse to one, so the entry is the whole site.
    const std::string deep = "deep.example/" + std::string(100, '/');
    install_.writeFile(install_.file("deep.txt"),
                       deep + "\n" + ok + "\ndots.example/x/../B/./%61?q\n");
    sitelists::ResetSiteLists();
    sitelists::SetSiteName(SiteList::kRestricted, 0, "deep.txt");
    SetListFormatLevel(3);
    Create();
    SitePipeline sites(resolve::LookupOrResolve);
    PutSiteEntries(false, sites);
    PutSentinels();
    Finish();
    AddressEntry entry;
    std::string error;
    // The long path must come back as a single item whose key is exactly 232 bytes.
    ASSERT_EQ(FindAddress(image_, Ip(3, 3, 3, 4), entry, error), Lookup::kFound) << error;
    ASSERT_EQ(entry.items.size(), 1u);
    EXPECT_EQ(entry.items[0].key.size(), 232u);
    ExpectAddress(Ip(3, 3, 3, 3), Expected{0xFFFF, {}});
    ExpectAddress(Ip(3, 3, 3, 5), Expected{0xFFFF, {{0xFFFF, PathKeyForLevel(3, "b/a")}}});
}

// Non-ASCII bytes stand encoded in a path: three bytes each in a text key, while a segment
// checksum takes four bytes whatever the segment's length. An entry whose key a database
// cannot hold is skipped before it is resolved, so a rebuild asks for it first in the
// build that takes it.
TEST_F(ListDatabase, AnEntryTooLongForItsDatabaseIsNotResolvedThere) {
    // One hundred non-ASCII bytes make 300 bytes of text key but a single 4-byte segment value.
    install_.writeFile(install_.file("wide.txt"),
                       "wide.example/" + std::string(100, '\xe9') + "\nnarrow.example/a\n");
    sitelists::SetSiteName(SiteList::kRestricted, 0, "wide.txt");
    // The same site slots are built at level 1 and at level 3, each time into a new database with
    // a new pipeline.
    for (const int level : {1, 3}) {
        SCOPED_TRACE(level);
        std::vector<std::string> asked;
        // A resolver that records each text it is asked and answers 4.4.4.n, where n is how many
        // asks so far.
        SitePipeline sites([&](std::string_view text, sitelists::AddressList& list) {
            asked.emplace_back(text);
            list[0] = Ip(4, 4, 4, static_cast<std::uint8_t>(asked.size()));
            return 1;
        });
        SetListFormatLevel(level);
        Create();
        PutSentinels();
        PutSiteEntries(false, sites);
        Finish();
        const std::string wide = "wide.example/" + std::string(100, '\xe9');
        const std::vector<std::string> expected =
            level == 3 ? std::vector<std::string>{wide, "narrow.example/a"}
                       : std::vector<std::string>{"narrow.example/a"};
        // At level 1 the wide entry is skipped before it is resolved, so only the narrow one is
        // asked; at level 3 both are.
        EXPECT_EQ(asked, expected);
        ExpectAddress(Ip(4, 4, 4, static_cast<std::uint8_t>(asked.size())),
                      Expected{0xFFFF, {{0xFFFF, Key("a")}}});
    }
}

}  // namespace
