// The console and the filter read the same stored bytes as the same policy: the console's
// publication (which reads every value and writes back what it kept) and the filter's reader
// agree before the publication and after it, whatever was written by hand, and a renaming
// override in STRINGS.INI moves neither program.
#include "filter/published_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "dbread/contract.h"
#include "platform/registry.h"
#include "policy/policy.h"
#include "tests/support/temp_install.h"

namespace {

// Fixture: each test gets its own temporary installation, whose registry both the console and the
// filter read.
class PublishedPolicyTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;

    // Reads every value under the policy key from the installation's registry and parses them with
    // the filter's reader. A failed read is reported but does not stop the test, so parsing then
    // sees whatever was collected.
    filter::PublishedPolicy FilterReads() {
        platform::RegistryValues values;
        std::string error;
        EXPECT_TRUE(platform::ReadRegistryKeyValues(install.registryPath(), dbread::kPolicyKeyPath,
                                                    values, error))
            << error;
        return filter::ReadPublishedPolicy(values);
    }

    // The console keeps plain numbers where the filter keeps enums, so enums are cast before
    // comparing. LogSites counts as on only when the console's value is exactly 1.
    static void ExpectSame(const policy::FilterPolicy& console, const filter::PublishedPolicy& f) {
        EXPECT_EQ(f.work.categories, console.workMask);
        EXPECT_EQ(f.leisure.categories, console.leisureMask);
        EXPECT_EQ(static_cast<int>(f.work.access), console.workWeb);
        EXPECT_EQ(static_cast<int>(f.leisure.access), console.leisureWeb);
        EXPECT_EQ(static_cast<unsigned>(f.work.list), console.workList);
        EXPECT_EQ(static_cast<unsigned>(f.leisure.list), console.leisureList);
        EXPECT_EQ(f.hours.amStart, console.amStart);
        EXPECT_EQ(f.hours.amEnd, console.amEnd);
        EXPECT_EQ(f.hours.pmStart, console.pmStart);
        EXPECT_EQ(f.hours.pmEnd, console.pmEnd);
        EXPECT_EQ(f.hours.days, console.days);
        EXPECT_EQ(f.logSites, console.logSites == 1);
    }
};

TEST_F(PublishedPolicyTest, ConsoleAndFilterReadValuesWrittenByHandAlike) {
    // Renames string 5132. Both readers must keep finding the values below under their stored
    // names.
    install.writeFile(install.file("STRINGS.INI"), "[strings]\n5132=LeisureCategories\n");
    struct Stored {
        const char* name;
        std::string raw;
    };
    const Stored stored[] = {
        {"NormalContent", ""},           // empty: the default
        {"LeisureContent", "65535999"},  // kept to 6 characters
        {"NormalWEB", "3"},
        {"leisureweb", std::string(1537, '2')},         // too long for any reader: the default
        {"NormalVeldaYES", std::string("2\0junk", 6)},  // up to a stored terminator
        {"LeisureVeldaYES", "1"},
        {"AM_Start", " 30x"},
        {"PM_End", "70"},
        {"DaysOfOperation", "1111111extra"},
        {"LogSites", "1"},
        {"RedirectedSite", "http://block.example/stop.html"},
    };
    {
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kPolicyKeyPath, key),
                  platform::kErrSuccess);
        // Every value is stored as a string (kRegSz), even the numbers, so both readers must parse
        // text.
        for (const auto& s : stored)
            ASSERT_EQ(platform::RegSetValue(key, s.name, platform::kRegSz, s.raw),
                      platform::kErrSuccess)
                << s.name;
    }
    // Read before publishing, because the publication writes back what the console kept and the
    // filter must already agree with the raw bytes.
    const filter::PublishedPolicy before = FilterReads();

    // The publication's messages about the hand-written values are captured and thrown away to
    // keep the test output quiet.
    testing::internal::CaptureStderr();
    ASSERT_EQ(policy::PublishPolicy({.values = true}), 1);
    testing::internal::GetCapturedStderr();
    // The console's in-memory policy as the publication left it, compared against both filter
    // reads below.
    const policy::FilterPolicy& console = policy::Policy().policy;
    {
        SCOPED_TRACE("the filter before the publication");
        ExpectSame(console, before);
    }
    const filter::PublishedPolicy after = FilterReads();
    {
        SCOPED_TRACE("the filter after the publication");
        ExpectSame(console, after);
    }
    EXPECT_EQ(before.work.categories, dbread::DefaultNumber(dbread::kPolicyNormalContent));
    // "leisureweb" is too long for any reader, so the default is kFiltered.
    EXPECT_EQ(before.leisure.access, filter::WebAccess::kFiltered);
    // The stored "2\0junk" is read only up to its terminator, as 2.
    EXPECT_EQ(before.work.list, filter::ListChoice::kRestrictionsOnly);
    EXPECT_EQ(before.redirect, console.redirectPage);
    EXPECT_EQ(after.redirect, console.redirectPage);
    // The publication sets the data-changed flag. The filter's "before" read could not have seen
    // it.
    EXPECT_EQ(after.dataChanged, dbread::kFlagSet);
    EXPECT_EQ(after.restrictedFile, install.file("VeldaNOT.BIN"));
    EXPECT_EQ(after.noneYesFile, install.file("NoneYES.BIN"));
}

}  // namespace
