// The running filter keeps its databases current: it reads a changed policy, opens a set
// the console replaced, keeps the set it has while a rebuild runs or when the new files
// are unusable, never decides with a half-built set, and decides nothing from a file
// written in place until it is sound again. It takes up the client groups of each complete
// publication, and notes the groups it leaves out once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "dbread/client_groups.h"
#include "dbread/contract.h"
#include "filter/filter.h"
#include "platform/locations.h"
#include "platform/registry.h"
#include "tests/filter/filter_fixture.h"

namespace {

std::tm Monday10() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 7;
    t.tm_wday = 1;
    t.tm_hour = 10;
    return t;
}

class FilterReloadTest : public ::testing::Test {
  protected:
    void Build(int block, filter::Watching watching = filter::Watching::kNotify) {
        // Name servers at 127.53.240. to .244., and .234.
        const int octet = block < 5 ? 240 + block : 234;
        fixture = std::make_unique<filtertest::FilterInstallation>(std::string(VELDANA_DNS_NET) +
                                                                   std::to_string(octet) + ".");
        std::string why;
        if (!fixture->Available(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(fixture->Build(why)) << why;
        filter = std::make_unique<filter::Filter>(filter::FilterOptions{
            platform::RegistryStorePath(), filter::FailMode::kClosed,
            [this](std::string_view text) { notes += std::string(text) + "\n"; }, kIntervalMs,
            watching});
        filter->Refresh(true);
        ASSERT_TRUE(filter->HasDatabases()) << filter->problem();
    }

    filter::Decision DecideFor(const std::string& url, const filter::Filter* with = nullptr,
                               const filter::Client& client = {}) {
        filter::RequestTarget target;
        std::string error;
        EXPECT_TRUE(filter::ParseRequestTarget(url, target, error)) << error;
        if (!with) with = filter.get();
        return with->DecideAt(target, with->FindValues(target), Monday10(), client);
    }
    std::string RuleFor(const std::string& url, const filter::Filter* with = nullptr) {
        return DecideFor(url, with).rule;
    }

    // The set open now and the one from a rebuild of `source` as VELDA.NOT, kept aside.
    void KeepTwoSets(const char* source, std::string& first, std::string& second) {
        first = fixture->install.file("VeldaNOT.first");
        second = fixture->install.file("VeldaNOT.second");
        fixture->install.writeFile(
            first, fixture->install.readFile(fixture->install.file("VeldaNOT.BIN")));
        std::string error;
        ASSERT_EQ(testsupport::MakeListFile(source, fixture->install.file("VELDA.NOT"), &error), 0)
            << error;
        ASSERT_TRUE(fixture->Rebuild(error)) << error;
        fixture->install.writeFile(
            second, fixture->install.readFile(fixture->install.file("VeldaNOT.BIN")));
    }
    // Puts a copy of `from` in place of `to` as the console does: a new file renamed over it.
    void ReplaceByRename(const std::string& from, const std::string& to) {
        const std::string fresh = to + ".new";
        fixture->install.writeFile(fresh, fixture->install.readFile(from));
        ASSERT_EQ(std::rename(fresh.c_str(), to.c_str()), 0);
    }

    static constexpr int kIntervalMs = 300;
    std::unique_ptr<filtertest::FilterInstallation> fixture;
    std::unique_ptr<filter::Filter> filter;
    std::string notes;
};

// The restricted list with bad.example's address (192.0.2.10) swapped for another one.
constexpr const char* kOtherRestrictedSource =
    "level 3\n"
    "kind restricted\n"
    "address 192.0.2.99 0x0001\n"
    "address 192.0.2.20 path /ads/ 0x0004 path /img/banners 0x0008\n"
    "block 192.0.2.30 0x0002\n"
    "alias 192.0.2.99 192.0.2.11\n"
    "address 192.0.2.40 0x0400\n";

// Writes `bytes` over the start of the file at `path`, which keeps its inode.
void WriteInPlace(const std::string& path, const std::string& bytes, int extraFlags) {
    const int fd = ::open(path.c_str(), O_WRONLY | extraFlags);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST_F(FilterReloadTest, PolicyAndDatabaseChangesTakeEffectAndDamageDoesNot) {
    Build(0);
    const filter::DatabaseSet* first = filter->databases();
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list");

    // A policy change: read again, the databases stay open as they are.
    fixture->SetPolicy("NormalWEB", "3");
    filter->Refresh(true);
    EXPECT_EQ(RuleFor("http://school.example/"), "no-access");
    EXPECT_EQ(filter->databases(), first);
    fixture->SetPolicy("NormalWEB", "1");

    // A rebuild runs: the files it has not finished never reach the filter.
    fixture->SetPolicy("VELDABIN_Changed", "0");
    const std::string replacement = fixture->install.file("VeldaNOT.new");
    fixture->install.writeFile(replacement, "half a database");
    ASSERT_EQ(std::rename(replacement.c_str(), fixture->install.file("VeldaNOT.BIN").c_str()), 0);
    std::remove(fixture->install.file("NoneYES.BIN").c_str());
    filter->Refresh(true);
    EXPECT_EQ(filter->databases(), first);
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list");
    EXPECT_NE(notes.find("a rebuild is running"), std::string::npos) << notes;

    // A rebuild that ended with unusable files: the last complete set stays.
    fixture->SetPolicy("VELDABIN_Changed", "1");
    filter->Refresh(true);
    EXPECT_EQ(filter->databases(), first);
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list");
    EXPECT_NE(notes.find("deciding with the databases opened before"), std::string::npos) << notes;

    // A rebuild from a changed list: the new set decides.
    std::string error;
    ASSERT_EQ(testsupport::MakeListFile("level 3\nkind restricted\naddress 198.51.100.1 0x0001\n",
                                        fixture->install.file("VELDA.NOT"), &error),
              0)
        << error;
    ASSERT_TRUE(fixture->Rebuild(error)) << error;
    filter->Refresh(true);
    EXPECT_NE(filter->databases(), first);
    EXPECT_EQ(RuleFor("http://bad.example/"), "not-restricted");
    EXPECT_EQ(RuleFor("http://school.example/"), "restricted-list");
    EXPECT_NE(notes.find("new databases opened"), std::string::npos) << notes;
}

TEST_F(FilterReloadTest, AFileCutShortInPlaceIsNoCrashAndBlocksUntilReopened) {
    Build(2);
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list");
    // Not how the console replaces a file: rewritten in place, shorter, under the mapping.
    for (const char* db : {"VeldaNOT.BIN", "NoneYES.BIN", "NoneNOT.BIN", "DNSHASH.DAT"})
        ASSERT_EQ(::truncate(fixture->install.file(db).c_str(), 4096), 0);
    filter::Decision d = DecideFor("http://bad.example/x");
    EXPECT_EQ(d.verdict, filter::Verdict::kBlock);
    EXPECT_EQ(d.rule, "fail-closed");
    EXPECT_NE(d.reason.find("cut short"), std::string::npos) << d.reason;

    filter->Refresh(true);
    EXPECT_FALSE(filter->HasDatabases()) << "the cut files are not usable";
    EXPECT_EQ(RuleFor("http://school.example/"), "fail-closed");
    std::string error;
    ASSERT_TRUE(fixture->Rebuild(error)) << error;
    filter->Refresh(true);
    ASSERT_TRUE(filter->HasDatabases()) << filter->problem();
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list");
}

TEST_F(FilterReloadTest, AFileChangedInPlaceDecidesNothingAtOnceUntilSoundAgain) {
    Build(3);
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(KeepTwoSets(kOtherRestrictedSource, first, second));
    const std::string path = fixture->install.file("VeldaNOT.BIN");
    const std::string firstBytes = fixture->install.readFile(first);
    ASSERT_EQ(firstBytes.size(), fixture->install.readFile(second).size())
        << "the two databases are of the same size: a copy over one shows no fault";

    // Replaced by rename, the console's way: the new set decides.
    ReplaceByRename(first, path);
    const filter::DatabaseSet* before = filter->databases();
    filter->Refresh(true);
    ASSERT_TRUE(filter->HasDatabases()) << filter->problem();
    EXPECT_NE(filter->databases(), before);
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list");
    // A second filter on the same files, failing open.
    filter::Filter open(
        {platform::RegistryStorePath(), filter::FailMode::kOpen, nullptr, kIntervalMs});
    open.Refresh(true);
    ASSERT_TRUE(open.HasDatabases()) << open.problem();

    struct Case {
        const char* what;
        std::function<void()> change;
        const char* ruleAfter;  // for bad.example once the written files are open again
    };
    const Case cases[] = {
        {"another database of the same size copied over it",
         [&] { ASSERT_EQ(testsupport::RunCommand("cp '" + second + "' '" + path + "'"), 0); },
         "not-restricted"},
        {"cut to nothing and written again with its own bytes",
         [&] {
             ASSERT_EQ(::truncate(path.c_str(), 0), 0);
             WriteInPlace(path, firstBytes, 0);
         },
         "restricted-list"},
        {"one byte written again, its modification time put back",
         [&] {
             struct stat st {};
             ASSERT_EQ(::stat(path.c_str(), &st), 0);
             WriteInPlace(path, fixture->install.readFile(path).substr(0, 1), 0);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
             struct stat now {};
             ASSERT_EQ(::stat(path.c_str(), &now), 0);
             ASSERT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
         },
         "restricted-list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notes.clear();
        c.change();
        // At once, before any look at the files.
        const filter::Decision d = DecideFor("http://bad.example/");
        EXPECT_EQ(d.rule, "fail-closed");
        EXPECT_EQ(d.verdict, filter::Verdict::kBlock);
        EXPECT_NE(d.reason.find("changed in place"), std::string::npos) << d.reason;
        EXPECT_EQ(RuleFor("http://school.example/", &open), "fail-open");
        EXPECT_EQ(DecideFor("http://school.example/", &open).verdict, filter::Verdict::kAllow);

        // The next looks drop the set, and open the files again only once they have kept
        // their identity for a refresh interval.
        auto look = [&] {
            filter->Refresh(true);
            open.Refresh(true);
        };
        look();
        EXPECT_FALSE(filter->HasDatabases());
        look();
        EXPECT_FALSE(filter->HasDatabases()) << "the files were not left alone for an interval yet";
        EXPECT_FALSE(open.HasDatabases());
        EXPECT_EQ(RuleFor("http://bad.example/"), "fail-closed");
        EXPECT_EQ(testsupport::CountOccurrences(notes, "a database file was changed in place"), 1u)
            << notes;
        std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs + 50));
        look();
        ASSERT_TRUE(filter->HasDatabases()) << filter->problem();
        ASSERT_TRUE(open.HasDatabases()) << open.problem();
        EXPECT_EQ(RuleFor("http://bad.example/"), c.ruleAfter);

        ReplaceByRename(first, path);  // the next case starts from the first set
        look();
        ASSERT_EQ(RuleFor("http://bad.example/"), "restricted-list");
    }

    // Files written in place and then replaced by the console: the new set opens at once.
    ASSERT_EQ(testsupport::RunCommand("cp '" + second + "' '" + path + "'"), 0);
    EXPECT_EQ(RuleFor("http://bad.example/"), "fail-closed");
    filter->Refresh(true);
    EXPECT_FALSE(filter->HasDatabases());
    ReplaceByRename(second, path);
    filter->Refresh(true);
    ASSERT_TRUE(filter->HasDatabases()) << filter->problem();
    EXPECT_EQ(RuleFor("http://bad.example/"), "not-restricted");
}

TEST_F(FilterReloadTest, WithoutInotifyAFileChangedInPlaceIsSeenAtTheNextLook) {
    Build(4, filter::Watching::kLooksOnly);
    EXPECT_EQ(testsupport::CountOccurrences(notes, "cannot be watched for writes"), 1u) << notes;
    std::string first, second;
    ASSERT_NO_FATAL_FAILURE(KeepTwoSets(kOtherRestrictedSource, first, second));
    const std::string path = fixture->install.file("VeldaNOT.BIN");
    ReplaceByRename(first, path);
    filter->Refresh(true);
    ASSERT_TRUE(filter->HasDatabases()) << filter->problem();
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list");

    ASSERT_EQ(testsupport::RunCommand("cp '" + second + "' '" + path + "'"), 0);
    filter->Refresh(true);
    EXPECT_FALSE(filter->HasDatabases()) << "the same inode with another modification time";
    EXPECT_EQ(RuleFor("http://bad.example/"), "fail-closed");
    EXPECT_NE(notes.find("a database file was changed in place"), std::string::npos) << notes;
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs + 50));
    filter->Refresh(true);
    ASSERT_TRUE(filter->HasDatabases()) << filter->problem();
    EXPECT_EQ(RuleFor("http://bad.example/"), "not-restricted");
    EXPECT_EQ(testsupport::CountOccurrences(notes, "cannot be watched for writes"), 1u)
        << "said once";
}

TEST_F(FilterReloadTest, RebuildsInARowNeverLetThroughWhatWasBlocked) {
    Build(1);
    std::atomic<bool> done{false};
    std::string error;
    std::thread rebuilds([&] {
        for (int i = 0; i < 4 && error.empty(); ++i) {
            std::string why;
            if (!fixture->Rebuild(why)) error = why;
        }
        done = true;
    });
    int decisions = 0, reopened = 0;
    const filter::DatabaseSet* last = filter->databases();
    while (!done) {
        filter->Refresh(true);
        if (filter->databases() != last) ++reopened;
        last = filter->databases();
        ASSERT_TRUE(filter->HasDatabases());
        for (const char* url :
             {"http://bad.example/", "http://10.5.5.5/", "http://paths.example/ads/"})
            ASSERT_EQ(DecideFor(url).verdict, filter::Verdict::kBlock)
                << url << " " << RuleFor(url);
        ++decisions;
    }
    rebuilds.join();
    EXPECT_EQ(error, "");
    EXPECT_GT(decisions, 10);
    EXPECT_GT(reopened, 0) << "the filter saw the new sets";
}

// One group, "staff" at 10.1.0.0/16, with `work` as its work-time word.
dbread::ClientGroup Staff(dbread::WebAccess work) {
    dbread::ClientGroup g;
    g.name = "staff";
    dbread::AddressRange range;
    std::string error;
    EXPECT_TRUE(dbread::ParseAddressMember("10.1.0.0/16", range, error)) << error;
    g.addresses.push_back(range);
    g.followsConsole = false;
    g.work = g.leisure = dbread::PackPolicyWord({0, static_cast<unsigned>(work), 0});
    return g;
}

TEST_F(FilterReloadTest, EachCompletePublicationOfGroupsIsTakenUp) {
    Build(5);
    const filter::Client staff{"10.1.2.3", "-"};
    auto staffRule = [&](const char* url) {
        filter->Refresh(true);
        const filter::Decision d = DecideFor(url, nullptr, staff);
        return d.rule + (d.group.empty() ? "" : " by " + d.group);
    };
    EXPECT_EQ(staffRule("http://bad.example/"), "restricted-list") << "no groups key";

    fixture->SetGroups({Staff(dbread::WebAccess::kFull)});
    EXPECT_EQ(staffRule("http://bad.example/"), "full-access by staff");
    EXPECT_EQ(RuleFor("http://bad.example/"), "restricted-list") << "other clients";
    fixture->SetGroups({Staff(dbread::WebAccess::kNone)});
    EXPECT_EQ(staffRule("http://school.example/"), "no-access by staff");

    // Mid-publication (the flag not yet set) the groups read before stay.
    fixture->SetGroupValues(dbread::WriteGroupValues({Staff(dbread::WebAccess::kFull)}), "0");
    EXPECT_EQ(staffRule("http://school.example/"), "no-access by staff");
    fixture->SetGroupValues(dbread::WriteGroupValues({Staff(dbread::WebAccess::kFull)}), "1");
    EXPECT_EQ(staffRule("http://school.example/"), "full-access by staff");

    // A damaged group is left out, noted once however often the store changes after.
    dbread::GroupValues damaged = dbread::WriteGroupValues({Staff(dbread::WebAccess::kNone)});
    damaged["Group1Addresses"] = "10.1.0.0/8";
    fixture->SetGroupValues(damaged);
    EXPECT_EQ(staffRule("http://bad.example/"), "restricted-list");
    fixture->SetPolicy("NormalWEB", "2");
    EXPECT_EQ(staffRule("http://bad.example/"), "full-access");
    fixture->SetPolicy("NormalWEB", "1");
    EXPECT_EQ(staffRule("http://bad.example/"), "restricted-list");
    EXPECT_EQ(testsupport::CountOccurrences(notes, "group 1 \"staff\""), 1u) << notes;
    EXPECT_EQ(filter->groupProblems().size(), 1u);

    // The key removed: no groups.
    fixture->SetGroups({Staff(dbread::WebAccess::kNone)});
    EXPECT_EQ(staffRule("http://school.example/"), "no-access by staff");
    platform::RegDeleteTree(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath);
    platform::ResetRegistry();
    EXPECT_EQ(staffRule("http://school.example/"), "not-restricted");
    EXPECT_TRUE(filter->groupProblems().empty());
}

}  // namespace
