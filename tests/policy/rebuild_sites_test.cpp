// The administrator's sites in whole rebuilds, against a scripted name server on loopback
// that records every query: however many databases use a name, the name server is asked
// for it once, and what a rebuild leaves (the four databases, DNSHASH.DAT, IPADDR.LST, the
// site list image) is byte for byte what the rebuild left when each database build and the
// DNSHASH.DAT build asked for every name themselves. Those files, and the questions that
// rebuild asked in their order, are kept in data/rebuild_sites/ (gzip). To make them anew
// after a change of a format made on purpose, run with VELDANA_REBUILD_SITES_WRITE=DIR: the
// files of this run are written there instead of compared.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "dbbuild/record_file.h"
#include "dbread/record_format.h"
#include "platform/files.h"
#include "policy/database_rebuild.h"
#include "resolve/resolvers.h"
#include "settings/file_catalogue.h"
#include "settings/settings_store.h"
#include "sitelists/site_list.h"
#include "tests/resolve/dns_peers.h"
#include "tests/support/temp_install.h"
#include "ui/headless.h"
#include "ui/window.h"

namespace {

using dnspeers::Bytes;
using sitelists::SiteList;
namespace fs = std::filesystem;

const std::string kServer = std::string(VELDANA_DNS_NET) + "212.1";

// A host longer than IPADDR.LST's 79 characters: resolved, never recorded.
std::string LongHost() {
    return std::string(60, 'l') + "." + std::string(20, 'm') + ".veldana.test";
}

// The names the server knows; any other gets "no such name".
const std::map<std::string, std::vector<std::string>>& Zone() {
    static const std::map<std::string, std::vector<std::string>> zone = {
        {"www.veldana.test", {"10.1.2.3", "10.1.2.4"}},
        {"veldana.test", {"10.1.2.5"}},
        {"kids.veldana.test", {"192.0.2.11"}},  // an alias of a listed address
        {"ads.veldana.test", {"192.0.2.20"}},   // a listed address with path items
        {"mixed.veldana.test", {"10.2.2.2"}},
        {"y.veldana.test", {"10.3.3.1"}},
        {"z.veldana.test", {"10.3.3.2"}},
        {LongHost(), {"10.3.3.3", "10.3.3.4"}},
        {"cached.veldana.test", {"10.4.4.99"}},  // IPADDR.LST holds it: never asked
        {"after.gap.veldana.test", {"10.6.6.1"}},
        {"block2.veldana.test", {"198.51.100.1"}},  // an address of the approved list
    };
    return zone;
}

// The question of a query, as sent.
std::string QueryName(const Bytes& query) {
    std::string name;
    for (std::size_t at = 12; at < query.size() && query[at] != 0;) {
        const std::size_t length = query[at];
        if (at + 1 + length > query.size()) break;
        if (!name.empty()) name += '.';
        name.append(query.begin() + static_cast<long>(at) + 1,
                    query.begin() + static_cast<long>(at + 1 + length));
        at += 1 + length;
    }
    return name;
}

std::vector<Bytes> Answer(const Bytes& query) {
    const std::string name = QueryName(query);
    const auto found = Zone().find(base::ToLower(name));
    if (found == Zone().end()) {
        // Authoritative "no such name".
        dnspeers::DnsMessage reply(dnspeers::MessageId(query), 0x8403);
        reply.Question(name);
        return {reply.Build()};
    }
    dnspeers::DnsMessage reply = dnspeers::DnsMessage::ReplyTo(query);
    for (const std::string& address : found->second)
        reply.A(dnspeers::DnsMessage::kAnswer, name, address);
    return {reply.Build()};
}

struct Slot {
    SiteList list;
    int index;
    const char* text;
    const char* stored;  // the address word before the rebuild
};
const Slot kSlots[] = {
    {SiteList::kRestricted, 0, "www.veldana.test", "1.1.1.1"},
    {SiteList::kRestricted, 1, "http://ads.veldana.test:8080/banners/top", nullptr},
    {SiteList::kRestricted, 2, "gone1.veldana.test", "10.9.9.9"},  // kept: no answer
    {SiteList::kRestricted, 3, "sites.txt", "10.9.9.8"},
    {SiteList::kRestricted, 4, "10.5.5.5", nullptr},
    {SiteList::kRestricted, 5, "x://y.veldana.test://z.veldana.test/p", nullptr},
    // Slot 6 is empty: DNSHASH.DAT's sites of block 1 end there, the databases' do not.
    {SiteList::kRestricted, 7, "after.gap.veldana.test", nullptr},
    {SiteList::kRestricted, 512, "block2.veldana.test", nullptr},
    {SiteList::kRestricted, 513, "cached.veldana.test", nullptr},
    {SiteList::kApproved, 0, "kids.veldana.test", nullptr},
    {SiteList::kApproved, 1, "veldana.test", nullptr},
    {SiteList::kApproved, 2, "www.veldana.test/kids", nullptr},
    {SiteList::kApproved, 3, "ads.veldana.test", nullptr},
    {SiteList::kApproved, 4, "approved.txt", nullptr},  // found as Approved.TXT
    {SiteList::kApproved, 512, "gone1.veldana.test", nullptr},
    {SiteList::kApproved, 513, "10.8.8.8", nullptr},
};

// What a rebuild is asked to do, and what it answers.
struct Scenario {
    const char* name;  // also the folder of its files
    std::function<void(const testsupport::TempInstall&, std::vector<platform::FileHandle>&)>
        prepare;
    std::function<int()> run;
    int result;
};

const char* const kOutputs[] = {"NoneNOT.BIN",  "NoneYES.BIN", "VeldaNOT.BIN",
                                "VeldaYES.BIN", "DNSHASH.DAT", "IPADDR.LST"};

// A file as compared: a database's header holds the number of the descriptor it was written
// through, which depends on what else the process has open.
std::string Comparable(const std::string& name, std::string bytes) {
    if (name.ends_with(".BIN") && bytes.size() >= dbread::fields::kHHandle + 2)
        bytes.replace(dbread::fields::kHHandle, 2, 2, '\0');
    return bytes;
}

class RebuildSitesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<dnspeers::UdpResponder>(kServer, Answer);
        if (server_->unavailable()) GTEST_SKIP() << server_->error();
        ASSERT_TRUE(server_->ok()) << server_->error();
        if (const char* dir = std::getenv("VELDANA_REBUILD_SITES_WRITE")) writeTo_ = dir;
    }

    // The questions the server was asked since `from`, as sent.
    std::vector<std::string> QuestionsSince(std::size_t from) const {
        std::vector<std::string> names;
        const std::vector<Bytes> queries = server_->Queries();
        for (std::size_t i = from; i < queries.size(); ++i) names.push_back(QueryName(queries[i]));
        return names;
    }
    std::size_t QueryCount() const { return server_->Queries().size(); }

    // The installation every scenario starts from.
    static void MakeInputs(const testsupport::TempInstall& install) {
        auto list = [&](const std::string& name, const std::string& source) {
            std::string err;
            ASSERT_EQ(testsupport::MakeListFile(source, install.file(name), &err), 0) << err;
        };
        list("VELDA.NOT",
             "level 3\nkind restricted\naddress 192.0.2.10 0x0001\n"
             "address 192.0.2.20 path /ads/ 0x0004 path /img/ 0x0008\n"
             "alias 192.0.2.10 192.0.2.11\nblock 192.0.2.30 0x0002\n");
        list("VELDA.YES",
             "level 2\nkind approved\naddress 198.51.100.1 0x0200\n"
             "address 198.51.100.2 path /learn/ 0x0010\nalias 198.51.100.1 10.1.2.4\n");
        install.writeFile(install.file("sites.txt"),
                          "Mixed.Veldana.TEST\ngone2.veldana.test\n" + LongHost() +
                              "/deep/path\n10.7.7.7\n"
                              "www.veldana.test\n\nnot.read.veldana.test\n");
        install.writeFile(install.file("Approved.TXT"),
                          "http://kids.veldana.test/x\ngone1.veldana.test\nWWW.veldana.test\n");
        // IPADDR.LST as an earlier resolution left it.
        std::string record(resolve::kAddressRecordSize, '\0');
        record.replace(0, 19, "Cached.Veldana.Test");
        const std::uint32_t cached = dnspeers::Address("10.4.4.4");
        record.replace(resolve::kRecordNameSize, 4, reinterpret_cast<const char*>(&cached), 4);
        install.writeFile(install.file("IPADDR.LST"), record);
        install.writeFile(
            install.file("DNSRAW.NOT"),
            testsupport::RawNameList({{"veldana.test", dnspeers::Address("10.10.10.10")},
                                      {"raw.example", dnspeers::Address("10.11.11.11")}}));
        install.writeFile(
            install.file("DNSRAW.YES"),
            testsupport::RawNameList("kids.veldana.test", dnspeers::Address("10.12.12.12")));

        for (const Slot& s : kSlots) {
            ASSERT_EQ(sitelists::SetSiteName(s.list, s.index, s.text), 1) << s.text;
            if (s.stored) sitelists::SetSiteAddress(s.list, s.index, dnspeers::Address(s.stored));
        }
        ASSERT_EQ(sitelists::SetDomainRecord(0, sitelists::kDomainRestricted, "xxx"), 1);
        ASSERT_EQ(sitelists::SetDomainRecord(1, sitelists::kDomainApproved, "edu"), 1);
        // As the site dialogs do: the lists are saved, then the databases rebuilt.
        ASSERT_EQ(sitelists::SaveSiteList(), 1);
        settings::WriteSetting(settings::kKeyDnsServers, "QTXDNS1", kServer);
    }

    // The site list image with the installation's own directory in a slot's text (a file
    // entry takes its full path) written as "<prog>", so that runs in other directories
    // compare equal.
    static std::string Image(const testsupport::TempInstall& install) {
        auto image = sitelists::SiteListImage();
        std::string bytes(image.begin(), image.end());
        const std::string prefix = install.programDir() + "/";
        for (SiteList list : {SiteList::kApproved, SiteList::kRestricted}) {
            for (int i = 0; i < sitelists::kEntriesPerList; ++i) {
                const std::size_t at = sitelists::SiteNameOffset(list, i);
                const std::string name = sitelists::SiteName(list, i);
                if (!name.starts_with(prefix)) continue;
                std::string shown = "<prog>/" + name.substr(prefix.size());
                shown.resize(sitelists::kSlotSize, '\0');
                bytes.replace(at, sitelists::kSlotSize, shown);
            }
        }
        return bytes;
    }

    std::unique_ptr<dnspeers::UdpResponder> server_;
    std::string writeTo_;  // set: the files are written there, not compared
};

bool WriteGzip(const std::string& path, const std::string& bytes) {
    gzFile f = gzopen(path.c_str(), "wb9");
    if (!f) return false;
    const bool ok =
        bytes.empty() || gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                             static_cast<int>(bytes.size());
    return gzclose(f) == Z_OK && ok;
}

// The content of a gzip file; `found` false when there is none (or it is damaged).
std::string ReadGzip(const std::string& path, bool& found) {
    std::string out;
    found = false;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[65536];
    int got = 0;
    while ((got = gzread(f, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    found = got == 0;
    gzclose(f);
    return out;
}

std::string Lines(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) text += n + "\n";
    return text;
}

// The first question of each name (letter case aside), in order.
std::vector<std::string> FirstOfEach(const std::vector<std::string>& names) {
    std::vector<std::string> firsts, seen;
    for (const auto& n : names) {
        const std::string key = base::ToLower(n);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        firsts.push_back(n);
    }
    return firsts;
}

TEST_F(RebuildSitesTest, EveryNameIsAskedOnceAndEveryFileIsAsBefore) {
    using dbbuild::NoneDatabases;
    // A database that another process holds open.
    const auto hold = [](int fileId) {
        return [fileId](const testsupport::TempInstall& install,
                        std::vector<platform::FileHandle>& held) {
            install.writeFile(settings::CatalogueFilePath(fileId), "in use");
            held.emplace_back(settings::OpenCatalogueFile(fileId, settings::kModeReadDenyWrite));
        };
    };
    const Scenario scenarios[] = {
        {"save-and-rebuild", nullptr,
         [] { return policy::RebuildDatabases(NoneDatabases::kBuilt); }, 1},
        // Built without the category database that is in use; no DNSHASH.DAT.
        {"velda-not-in-use", hold(settings::kFileVeldaNotBin),
         [] { return policy::RebuildDatabases(NoneDatabases::kBuilt); }, 0},
        // Stopped before any site is looked at: nothing is asked, nothing written.
        {"none-not-in-use", hold(settings::kFileNoneNotBin),
         [] { return policy::RebuildDatabases(NoneDatabases::kBuilt); }, 0},
        // The damaged list's database stops before its sites: the approved one asks first.
        {"damaged-list-none-kept",
         [](const testsupport::TempInstall& install, std::vector<platform::FileHandle>&) {
             install.writeFile(install.file("VELDA.NOT"), std::string(100, '\x42'));
         },
         [] { return policy::RebuildDatabases(NoneDatabases::kKept); }, 0},
        // DNSHASH.DAT alone, as the start-up check builds it: its own order of the sites.
        {"dns-hash-alone", nullptr,
         [] { return policy::PublishDatabases({.rebuildDnsHash = true}); }, 1},
    };
    const std::string data = REBUILD_SITES_DATA;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        testsupport::TempInstall install;
        ui::HeadlessDisplay display;
        display.onStuck = nullptr;  // waits on sockets are expected
        struct WindowsGone {
            ~WindowsGone() { ui::ResetWindowLayer(); }
        } windowsGone;
        dbbuild::SetRecordFileClock([] { return 1700000000u; });  // the moment a database holds
        MakeInputs(install);
        if (HasFatalFailure()) return;
        std::vector<platform::FileHandle> held;
        if (scenario.prepare) scenario.prepare(install, held);

        const std::size_t from = QueryCount();
        EXPECT_EQ(scenario.run(), scenario.result);
        held.clear();
        const std::vector<std::string> asked = QuestionsSince(from);
        std::map<std::string, int> times;
        for (const auto& n : asked) ++times[base::ToLower(n)];

        const std::string image = Image(install);
        const std::string dir = (writeTo_.empty() ? data : writeTo_) + "/" + scenario.name;
        if (!writeTo_.empty()) {
            fs::create_directories(dir);
            install.writeFile(dir + "/questions.txt", Lines(asked));
            ASSERT_TRUE(WriteGzip(dir + "/image.gz", image));
            for (const char* name : kOutputs) {
                fs::remove(dir + "/" + name + ".gz");
                if (!platform::FileExists(install.file(name))) continue;
                ASSERT_TRUE(
                    WriteGzip(dir + "/" + name + ".gz", install.readFile(install.file(name))));
            }
            continue;
        }

        for (const auto& [name, count] : times) {
            EXPECT_EQ(count, 1) << name << " asked " << count << " times";
        }
        // The same questions in the same order, each only the first time.
        std::vector<std::string> before;
        {
            const std::string text = install.readFile(dir + "/questions.txt");
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
                 at = end + 1)
                before.push_back(text.substr(at, end - at));
        }
        EXPECT_EQ(asked, FirstOfEach(before));

        bool found = false;
        EXPECT_TRUE(ReadGzip(dir + "/image.gz", found) == image && found) << "the site list image";
        for (const char* name : kOutputs) {
            const std::string expected =
                Comparable(name, ReadGzip(dir + "/" + name + ".gz", found));
            EXPECT_EQ(platform::FileExists(install.file(name)), found) << name;
            if (found) {
                EXPECT_TRUE(Comparable(name, install.readFile(install.file(name))) == expected)
                    << name << " differs";
            }
        }
    }
}

}  // namespace
