/*
 * Tests the in-memory site list image and how it is saved to and loaded from USER.LST. The image
 * is a fixed array of kSiteListImageSize bytes. Site names sit in 64-byte slots and addresses in
 * 4-byte slots, with entries 0 to 511 in block one and entries from 512 on in block two, next to
 * the domain records. SaveSiteList writes a scrambled copy of the image while the image itself
 * stays plain. LoadSiteList unscrambles the file into the image, takes only block one from a file
 * of any other length, and leaves the image alone when the file is missing.
 */
#include "sitelists/site_list.h"

#include <gtest/gtest.h>

#include <random>

#include "base/inet.h"
#include "platform/files.h"
#include "tests/support/temp_install.h"

namespace {

using namespace sitelists;

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

std::string AsString(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

class SiteListTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;
    // Clears the lists before and after each test, so no test sees another test's entries.
    // TearDown also removes any injected file faults.
    void SetUp() override { ResetSiteLists(); }
    void TearDown() override {
        ResetSiteLists();
        platform::ClearFileFaults();
    }
    std::string userList() const { return install.file("USER.LST"); }
};

// Checks the scramble against fixed expected bytes, checks that unscrambling gives the input back,
// and checks that a whole image of zeros scrambles to zeros.
TEST(ScrambleTest, WorkedExampleAndZeroImage) {
    std::vector<std::uint8_t> abc = {0x61, 0x62, 0x63};
    ScrambleSiteList(abc);
    EXPECT_EQ(abc, (std::vector<std::uint8_t>{0xC9, 0xF6, 0x3B}));
    UnscrambleSiteList(abc);
    EXPECT_EQ(abc, (std::vector<std::uint8_t>{0x61, 0x62, 0x63}));

    std::vector<std::uint8_t> zeros(kSiteListImageSize, 0);
    ScrambleSiteList(zeros);
    EXPECT_EQ(zeros, std::vector<std::uint8_t>(kSiteListImageSize, 0)) << "s = 0 keeps zeros";
}

TEST(ScrambleTest, EachUndoesTheOtherForEveryLength) {
    // The lengths cover values on both sides of 256, the 69632-byte block-one end and other larger
    // sizes. A change is required only from 8 bytes on.
    for (std::size_t n : {2u, 3u, 255u, 256u, 257u, 4096u, 69632u, 204800u}) {
        auto original = RandomBytes(n, static_cast<unsigned>(n));
        auto bytes = original;
        ScrambleSiteList(bytes);
        if (n >= 8) {
            EXPECT_NE(bytes, original) << n;
        }
        UnscrambleSiteList(bytes);
        EXPECT_EQ(bytes, original) << n;
    }
}

TEST_F(SiteListTest, SaveWritesTheScrambledImageAndLoadReturnsItIdentically) {
    SetSiteName(SiteList::kRestricted, 0, "Bad.Example.COM");
    SetSiteAddress(SiteList::kRestricted, 0, 0x04030201);
    SetSiteName(SiteList::kApproved, 700, "good.example.org/kids");
    SetDomainRecord(0, kDomainRestricted, "xxx");
    SetDomainRecord(1, kDomainApproved, "EDU");
    auto image = std::vector<std::uint8_t>(SiteListImage().begin(), SiteListImage().end());

    ASSERT_EQ(SaveSiteList(), 1);
    auto expected = image;
    ScrambleSiteList(expected);
    // The file holds exactly the scrambled image, and the image in memory is still the plain one.
    EXPECT_EQ(install.readFile(userList()), AsString(expected));
    EXPECT_EQ(std::vector<std::uint8_t>(SiteListImage().begin(), SiteListImage().end()), image)
        << "the image stays plain in memory";

    ResetSiteLists();
    LoadSiteList();
    EXPECT_EQ(std::vector<std::uint8_t>(SiteListImage().begin(), SiteListImage().end()), image);
    EXPECT_EQ(SiteName(SiteList::kRestricted, 0), "bad.example.com");
    EXPECT_EQ(base::DottedAddress(SiteAddress(SiteList::kRestricted, 0)), "1.2.3.4");
    EXPECT_EQ(SiteName(SiteList::kApproved, 700), "good.example.org/kids");
    EXPECT_EQ(DomainPart(1), "edu");
    EXPECT_EQ(DomainKindAt(1), kDomainApproved);
}

// Every case writes a scrambled file of its own length over an image first filled with junk, then
// loads it.
TEST_F(SiteListTest, FilesOfOtherLengthsKeepBlockOneOnly) {
    auto junk = RandomBytes(kSiteListImageSize, 7);
    struct Case {
        const char* what;
        std::size_t length;
    };
    const Case cases[] = {
        {"older 69632-byte file", kBlockOneEnd},
        {"truncated file", 1000},
        {"empty file", 0},
        {"longer file", kSiteListImageSize + 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plain = RandomBytes(c.length, 11);
        auto file = plain;
        ScrambleSiteList(file);
        install.writeFile(userList(), AsString(file));

        std::copy(junk.begin(), junk.end(), SiteListImage().begin());  // earlier contents
        LoadSiteList();
        auto image = SiteListImage();
        // Example: the 1000-byte file replaces bytes 0..999, junk stays from 1000 to kBlockOneEnd,
        // and block two becomes zeros. The longer file gives kept = kBlockOneEnd, and its extra
        // bytes are not used.
        std::size_t kept = std::min(c.length, kBlockOneEnd);
        for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(image[i], plain[i]) << i;
        for (std::size_t i = kept; i < kBlockOneEnd; ++i) ASSERT_EQ(image[i], junk[i]) << i;
        for (std::size_t i = kBlockOneEnd; i < kSiteListImageSize; ++i) ASSERT_EQ(image[i], 0) << i;
    }
}

TEST_F(SiteListTest, MissingFileLeavesTheImageAndZeroFileGivesEmptyLists) {
    SetSiteName(SiteList::kApproved, 0, "kept.example");
    // No USER.LST exists yet, so the load keeps the entry set above.
    LoadSiteList();
    EXPECT_EQ(SiteName(SiteList::kApproved, 0), "kept.example");

    // An all-zero image unscrambles to zeros, which gives empty counts and empty texts.
    install.writeFile(userList(), std::string(kSiteListImageSize, '\0'));
    LoadSiteList();
    EXPECT_EQ(BlockEntryCount(SiteList::kApproved, 0), 0);
    EXPECT_EQ(BlockEntryCount(SiteList::kRestricted, 1), 0);
    EXPECT_EQ(DomainPart(0), "");
}

TEST_F(SiteListTest, EntriesFillBlockOneThenBlockTwo) {
    // 513 entries fill all 512 slots of block one and the first slot of block two.
    for (int i = 0; i < 513; ++i)
        ASSERT_EQ(SetSiteName(SiteList::kRestricted, i, "site" + std::to_string(i)), 1);
    EXPECT_EQ(BlockEntryCount(SiteList::kRestricted, 0), 512);
    EXPECT_EQ(BlockEntryCount(SiteList::kRestricted, 1), 1);
    // Names take 64 bytes each, so entry 511 is at +511*64 and entry 512 starts block two.
    // Addresses take 4 bytes each, so entry 3 is at +12.
    EXPECT_EQ(SiteNameOffset(SiteList::kRestricted, 511), kRestrictedNames1 + 511 * 64);
    EXPECT_EQ(SiteNameOffset(SiteList::kRestricted, 512), kRestrictedNames2);
    EXPECT_EQ(SiteAddressOffset(SiteList::kApproved, 512), kApprovedAddresses2);
    EXPECT_EQ(SiteAddressOffset(SiteList::kApproved, 3), kApprovedAddresses1 + 12);
    EXPECT_EQ(BlockEntryCount(SiteList::kApproved, 0), 0);
}

TEST_F(SiteListTest, TextsLongerThanTheirSlotsAreRefused) {
    // A 64-byte name slot holds at most 63 characters plus the terminator. A domain part is
    // accepted up to 62 characters. A refused set returns 0 and leaves the old text and kind in
    // place.
    const std::string longest(63, 'a');
    ASSERT_EQ(SetSiteName(SiteList::kApproved, 0, longest), 1);
    EXPECT_EQ(SetSiteName(SiteList::kApproved, 0, longest + "b"), 0);
    EXPECT_EQ(SiteName(SiteList::kApproved, 0), longest);
    ASSERT_EQ(SetDomainRecord(5, kDomainApproved, std::string(62, 'd')), 1);
    EXPECT_EQ(SetDomainRecord(5, kDomainRestricted, std::string(63, 'e')), 0);
    EXPECT_EQ(DomainPart(5), std::string(62, 'd'));
    EXPECT_EQ(DomainKindAt(5), kDomainApproved);

    // A slot without a terminator (a damaged file) still reads as at most 63 characters.
    std::fill_n(SiteListImage().begin() + kRestrictedNames1, 64, 'z');
    EXPECT_EQ(SiteName(SiteList::kRestricted, 0), std::string(63, 'z'));
    // A shorter text clears the remnants of a longer one.
    ASSERT_EQ(SetSiteName(SiteList::kRestricted, 0, "ab"), 1);
    // "ab" ends at byte 2, and byte 3, which held 'z' before, is now zero.
    EXPECT_EQ(SiteListImage()[kRestrictedNames1 + 3], 0);
}

// A save that fails at any step leaves the old USER.LST whole; the image stays plain.
TEST_F(SiteListTest, AFailedSaveAtAnyStepKeepsTheOldFileWhole) {
    SetSiteName(SiteList::kApproved, 0, "old.example");
    ASSERT_EQ(SaveSiteList(), 1);
    // The first save leaves an old USER.LST in place, and the name is then changed so that the
    // next save would write different bytes.
    std::string oldFile = install.readFile(userList());
    SetSiteName(SiteList::kApproved, 0, "new.example");
    auto plain = std::vector<std::uint8_t>(SiteListImage().begin(), SiteListImage().end());

    platform::ClearFileFaults();
    ASSERT_EQ(SaveSiteList(), 1);
    // Counts the file steps taken by one successful save, so the loop below can make each step
    // fail in turn.
    int steps = platform::FileStepCount();
    std::string newFile = install.readFile(userList());
    // Puts the old file back before the fault runs, so each run checks against it.
    install.writeFile(userList(), oldFile);

    for (int failAt = 1; failAt <= steps; ++failAt) {
        SCOPED_TRACE(failAt);
        platform::InjectFileFault(failAt);
        EXPECT_EQ(SaveSiteList(), 0);
        EXPECT_EQ(install.readFile(userList()), oldFile);
        EXPECT_EQ(std::vector<std::uint8_t>(SiteListImage().begin(), SiteListImage().end()), plain);
    }
    platform::ClearFileFaults();
    ASSERT_EQ(SaveSiteList(), 1);
    EXPECT_EQ(install.readFile(userList()), newFile);
}

}  // namespace
