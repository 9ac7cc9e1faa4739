// One rebuild's sites: the databases' and DNSHASH.DAT's sites from one walk of the site list
// image, each host asked of the resolver once, when a build first needs it, and the slots'
// address words written then.
#include "dbbuild/site_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "sitelists/line_reader.h"
#include "sitelists/site_list.h"
#include "tests/support/temp_install.h"

namespace {

using dbbuild::PipelineSite;
using dbbuild::SitePipeline;
using sitelists::SiteList;

constexpr std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
           static_cast<std::uint32_t>(c) << 16 | static_cast<std::uint32_t>(d) << 24;
}

class SitePipelineTest : public ::testing::Test {
  protected:
    // A resolver that knows the hosts of `zone` (by their lower-case names) and records every
    // text it is asked for.
    sitelists::SiteResolver Resolver() {
        return [this](std::string_view text, sitelists::AddressList& list) {
            asked.emplace_back(text);
            std::string host, path;
            sitelists::SplitUrl(text, host, path);
            const auto found = zone.find(base::ToLower(host));
            if (found == zone.end()) return 0;
            std::copy(found->second.begin(), found->second.end(), list.begin());
            return 1;
        };
    }
    static std::vector<std::string> Texts(std::span<const PipelineSite> sites) {
        std::vector<std::string> texts;
        for (const PipelineSite& site : sites) texts.push_back(site.text);
        return texts;
    }
    // A slot's text as it stands, letter case and all (SetSiteName stores lower case).
    static void SetRawName(SiteList list, int index, const char* text) {
        std::memcpy(sitelists::SiteListImage().data() + sitelists::SiteNameOffset(list, index),
                    text, std::strlen(text) + 1);
    }

    testsupport::TempInstall install;
    std::map<std::string, std::vector<std::uint32_t>> zone;
    std::vector<std::string> asked;
};

TEST_F(SitePipelineTest, TheDatabasesAndDnsHashTakeTheirSitesFromOneWalk) {
    enum class First { kDatabases, kDnsHash };
    for (const First first : {First::kDatabases, First::kDnsHash}) {
        SCOPED_TRACE(first == First::kDatabases ? "databases first" : "DNSHASH.DAT first");
        sitelists::ResetSiteLists();
        install.writeFile(install.file("files.txt"), "B.example\nc.example/x\n\nnot.read\n");
        sitelists::SetSiteName(SiteList::kRestricted, 0, "a.example");
        sitelists::SetSiteName(SiteList::kRestricted, 1, "files.txt");
        // Slot 2 is empty: DNSHASH.DAT's sites of the block end there.
        sitelists::SetSiteName(SiteList::kRestricted, 3, "after.gap");
        SetRawName(SiteList::kRestricted, 512, "HTTP://Upper.Example/P");
        sitelists::SetSiteName(SiteList::kApproved, 0, "ok.example");

        SitePipeline sites(Resolver());
        std::span<const PipelineSite> databases, dnsHash;
        if (first == First::kDatabases) {
            databases = sites.DatabaseSites();
            EXPECT_EQ(sitelists::SiteName(SiteList::kRestricted, 1), install.file("files.txt"))
                << "the databases' walk records a file entry's full path";
            // Read once: what the file says now is not seen by this rebuild.
            install.writeFile(install.file("files.txt"), "changed.example\n");
            dnsHash = sites.DnsHashSites();
        } else {
            dnsHash = sites.DnsHashSites();
            EXPECT_EQ(sitelists::SiteName(SiteList::kRestricted, 1), "files.txt")
                << "DNSHASH.DAT's walk leaves the slots as they are";
            databases = sites.DatabaseSites();
            EXPECT_EQ(sitelists::SiteName(SiteList::kRestricted, 1), install.file("files.txt"));
        }
        EXPECT_EQ(Texts(databases),
                  (std::vector<std::string>{"a.example", "B.example", "c.example/x", "after.gap",
                                            "HTTP://Upper.Example/P", "ok.example"}));
        EXPECT_EQ(Texts(dnsHash), (std::vector<std::string>{"ok.example", "a.example", "B.example",
                                                            "c.example/x", "upper.example/p"}));
        for (const PipelineSite& site : databases)
            EXPECT_EQ(site.ownWord, site.text != "B.example" && site.text != "c.example/x")
                << site.text;
        for (const PipelineSite& site : dnsHash) EXPECT_FALSE(site.ownWord) << site.text;
        EXPECT_TRUE(asked.empty()) << "walking asks nothing";
    }

    // A file entry that cannot be read stands for no sites, and does not end its block.
    sitelists::ResetSiteLists();
    sitelists::SetSiteName(SiteList::kApproved, 0, "files.txt");
    sitelists::SetSiteName(SiteList::kApproved, 1, "next.example");
    std::vector<int> open;
    for (int i = 0; i < sitelists::kLineFileSlots; ++i)
        open.push_back(sitelists::OpenLineFile(install.file("files.txt")));
    ASSERT_EQ(open.back(), sitelists::kLineFileSlots) << "every line file slot is taken";
    SitePipeline sites(Resolver());
    EXPECT_EQ(Texts(sites.DnsHashSites()), std::vector<std::string>{"next.example"});
    EXPECT_EQ(Texts(sites.DatabaseSites()), std::vector<std::string>{"next.example"});
    for (int slot : open) sitelists::CloseLineFile(slot);
}

TEST_F(SitePipelineTest, EachHostIsAskedOnceWhenABuildFirstNeedsIt) {
    zone = {{"www.a.example", {Ip(10, 1, 1, 1), Ip(10, 1, 1, 2)}},
            {"b.example", {Ip(10, 2, 2, 2)}}};
    install.writeFile(install.file("sites.txt"), "WWW.A.example/path\ngone.example\nb.example\n");
    auto setUp = [] {
        sitelists::ResetSiteLists();
        sitelists::SetSiteName(SiteList::kRestricted, 0, "www.a.example");
        sitelists::SetSiteAddress(SiteList::kRestricted, 0, Ip(1, 1, 1, 1));
        sitelists::SetSiteName(SiteList::kRestricted, 1, "gone.example");
        sitelists::SetSiteAddress(SiteList::kRestricted, 1, Ip(9, 9, 9, 9));
        sitelists::SetSiteName(SiteList::kRestricted, 2, "sites.txt");
        sitelists::SetSiteAddress(SiteList::kRestricted, 2, Ip(7, 7, 7, 7));
        sitelists::SetSiteName(SiteList::kApproved, 0, "b.example");
    };

    // The four database builds, then DNSHASH.DAT.
    setUp();
    {
        SitePipeline sites(Resolver());
        const auto databases = sites.DatabaseSites();
        for (int build = 0; build < 4; ++build)
            for (const PipelineSite& site : databases) sites.Addresses(site);
        ASSERT_EQ(databases[2].text, "WWW.A.example/path");
        const sitelists::AddressList* shared = sites.Addresses(databases[2]);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(*shared, *sites.Addresses(databases[0])) << "one answer for the host";
        EXPECT_EQ((*shared)[1], Ip(10, 1, 1, 2));
        EXPECT_EQ(sites.Addresses(databases[1]), nullptr);
        for (const PipelineSite& site : sites.DnsHashSites()) sites.Addresses(site);
        // In the order first needed; the host in other letters, and the one without an
        // answer, are not asked again.
        EXPECT_EQ(asked, (std::vector<std::string>{"www.a.example", "gone.example", "b.example"}));
        EXPECT_EQ(databases[1].stored, Ip(9, 9, 9, 9));
    }
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kRestricted, 0), Ip(10, 1, 1, 1))
        << "a slot's word is its site's first address";
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kRestricted, 1), Ip(9, 9, 9, 9))
        << "kept without an answer";
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kRestricted, 2), Ip(7, 7, 7, 7))
        << "a file entry's word is not its lines'";
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kApproved, 0), Ip(10, 2, 2, 2));

    // DNSHASH.DAT alone asks in its own order and leaves the words alone.
    setUp();
    asked.clear();
    {
        SitePipeline sites(Resolver());
        for (const PipelineSite& site : sites.DnsHashSites()) sites.Addresses(site);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"b.example", "www.a.example", "gone.example"}));
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kRestricted, 0), Ip(1, 1, 1, 1));
    EXPECT_EQ(sitelists::SiteAddress(SiteList::kApproved, 0), 0u);
}

}  // namespace
