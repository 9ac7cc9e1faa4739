/*
 * Checks the filter policy: publishing defaults into the settings and into the model that Policy()
 * returns, how stored values are cut and parsed, the block-page rule, the leisure-time rule
 * against an injected clock, and storing the choices for each period. Most tests call
 * PublishPolicy first and then read both the settings and the model. SetClock replaces the local
 * clock read by IsLeisureTimeNow, and TearDown clears it again.
 */
#include "policy/policy.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "settings/settings_store.h"
#include "tests/support/temp_install.h"

namespace {

using namespace policy;
using namespace settings;

class PolicyTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;

    // Sets the clock to a day of the week (0 = Sunday) and a time.
    void SetClock(int weekday, int hour, int minute) {
        // Only year, weekday, hour and minute are set in the returned tm; every other field is
        // zero.
        platform::SetLocalClock([=] {
            std::tm tm{};
            tm.tm_year = 126;
            tm.tm_wday = weekday;
            tm.tm_hour = hour;
            tm.tm_min = minute;
            return tm;
        });
    }
    // Installing an empty function clears the injected clock after each test.
    void TearDown() override { platform::SetLocalClock({}); }
};

TEST_F(PolicyTest, PublicationWritesEveryDefaultAndFillsTheModel) {
    PublishPolicy({.values = true});
    struct Case {
        int id;
        std::string value;
    };
    const Case cases[] = {
        {kKeyNormalDataFile, install.file("VeldaNOT.BIN")},
        {kKeyLeisureDataFile, install.file("VeldaYES.BIN")},
        {kKeyNoneNotFile, install.file("NoneNOT.BIN")},
        {kKeyNoneYesFile, install.file("NoneYES.BIN")},
        {kKeyNormalContent, "16383"},
        {kKeyLeisureContent, "16383"},
        {kKeyNormalWeb, "1"},
        {kKeyLeisureWeb, "1"},
        {kKeyNormalVeldaYes, "0"},
        {kKeyLeisureVeldaYes, "0"},
        {kKeyAmStart, "33"},
        {kKeyAmEnd, "48"},
        {kKeyPmStart, "52"},
        {kKeyPmEnd, "69"},
        {kKeyDaysOfOperation, "0111110"},
        {kKeyLogSites, "0"},
        {kKeyRedirectedSite, "http://www.veldana.example/proxy/restrict.htm"},
        {kKeyDataChanged, "1"},
    };
    // Every default is stored as text, and the file keys name paths inside the install.
    for (const auto& c : cases) EXPECT_EQ(ReadSetting(c.id), c.value) << c.id;
    // Values the publication does not own stay unwritten.
    EXPECT_EQ(ReadSetting(kKeyNormalNews, {}, "none"), "none");
    // The publication writes neither the news key nor the binaries' change flag, so reading them
    // returns the fallback given.
    EXPECT_EQ(ReadSetting(kKeyBinChanged, {}, "none"), "none");

    const FilterPolicy& p = Policy().policy;
    EXPECT_EQ(p.workMask, 16383);
    EXPECT_EQ(p.leisureMask, 16383);
    EXPECT_EQ(p.workWeb, kWebFiltered);
    EXPECT_EQ(p.amStart, 33);
    EXPECT_EQ(p.pmEnd, 69);
    EXPECT_EQ(p.days, "0111110");
    EXPECT_EQ(p.redirectPage, DefaultBlockPage());
}

TEST_F(PolicyTest, PublicationKeepsStoredValuesCutToTheirLength) {
    WriteSetting(kKeyNormalContent, {}, "5");
    WriteSetting(kKeyLeisureWeb, {}, "3");
    WriteSetting(kKeyAmStart, {}, "30x");
    WriteSetting(kKeyLeisureContent, {}, "65535999");  // kept: "655359" -> 16-bit field
    WriteSetting(kKeyDaysOfOperation, {}, "1111111extra");
    PublishPolicy({.values = true});
    const FilterPolicy& p = Policy().policy;
    // "5" parses as mask 5, the web value "3" parses as kWebNone, and "30x" parses as 30 but stays
    // stored as written.
    EXPECT_EQ(p.workMask, 5);
    EXPECT_EQ(p.leisureWeb, kWebNone);
    EXPECT_EQ(p.amStart, 30);
    EXPECT_EQ(ReadSetting(kKeyAmStart), "30x");
    // The stored text is cut to six characters for this key and to eight for the days. "65535999"
    // becomes "655359", which narrows to 16 bits as 65535 because 655359 is 10 × 65536 − 1.
    EXPECT_EQ(ReadSetting(kKeyLeisureContent), "655359");
    EXPECT_EQ(p.leisureMask, static_cast<std::uint16_t>(655359));
    EXPECT_EQ(ReadSetting(kKeyDaysOfOperation), "1111111e");
}

TEST_F(PolicyTest, ShortBlockPagesAreReplacedByTheDefault) {
    struct Case {
        std::string stored;
        std::string published;
    };
    const Case cases[] = {
        {"http://", DefaultBlockPage()},  // 7 characters
        {"http://x", "http://x"},         // 8 characters stay
        {"", DefaultBlockPage()},
        {std::string(80, 'u'), std::string(64, 'u')},  // kept to 64
    };
    // A page shorter than 8 characters is replaced and one longer than 64 is cut to 64; the result
    // is both stored and put in the model.
    for (const auto& c : cases) {
        WriteSetting(kKeyRedirectedSite, {}, c.stored);
        PublishPolicy({.values = true});
        EXPECT_EQ(ReadSetting(kKeyRedirectedSite), c.published) << c.stored;
        EXPECT_EQ(Policy().policy.redirectPage, c.published);
    }
}

TEST_F(PolicyTest, BlockPageHostIsADeploymentValue) {
    // The host read from STRINGS.INI goes into the default page address, and the rest of the
    // address stays as it was.
    install.writeFile(install.file("STRINGS.INI"), "[strings]\n9000=filter.corp.example\n");
    PublishPolicy({.values = true});
    EXPECT_EQ(ReadSetting(kKeyRedirectedSite), "http://filter.corp.example/proxy/restrict.htm");
}

TEST_F(PolicyTest, LeisureTimeRule) {
    PublishPolicy({.values = true});
    struct Case {
        int weekday, hour, minute;
        int leisure;
    };
    // As the cases show, the bounds count quarter-hours from midnight: 33 × 15 minutes is 8:15, 48
    // is 12:00, 52 is 13:00 and 69 is 17:15. Work time runs from each start up to its end, and
    // with days "0111110" beginning on Sunday, Sunday and Saturday are leisure all day.
    const Case cases[] = {
        {1, 8, 14, 1},  {1, 8, 15, 0},   // AM_Start = 33 is work time
        {1, 11, 59, 0}, {1, 12, 0, 1},   // AM_End = 48 is leisure
        {1, 12, 59, 1}, {1, 13, 0, 0},   // PM_Start = 52
        {1, 17, 14, 0}, {1, 17, 15, 1},  // PM_End = 69
        {1, 0, 0, 1},   {5, 23, 59, 1},
        {0, 10, 0, 1},  {6, 10, 0, 1},  // weekend days are leisure all day
        {3, 10, 0, 0},
    };
    for (const auto& c : cases) {
        SetClock(c.weekday, c.hour, c.minute);
        EXPECT_EQ(IsLeisureTimeNow(), c.leisure) << c.weekday << " " << c.hour << ":" << c.minute;
    }
    // The periods are read from the settings at every call.
    WriteSetting(kKeyAmStart, {}, "0");
    // With the morning period starting at 0, midnight on Monday becomes work time, which shows the
    // bound was read again.
    SetClock(1, 0, 0);
    EXPECT_EQ(IsLeisureTimeNow(), 0);
}

TEST_F(PolicyTest, StoringChoicesWritesWebAccessAndOnlyAChangedMask) {
    PublishPolicy({.values = true});
    // Clearing the stored mask shows whether StoreWorkChoices writes it; the chosen mask equals
    // the published 16383, so it stays absent.
    WriteSetting(kKeyNormalContent, {}, "");  // gone: only a changed mask is written

    PeriodChoices same;
    // Categories 0 to 13 set bits 0 to 13, and 2^14 − 1 is 16383.
    for (int i = 0; i < 14; ++i) same.categories[i] = true;  // 16383, the default
    StoreWorkChoices(same);
    EXPECT_EQ(ReadSetting(kKeyNormalContent, {}, "absent"), "absent");
    EXPECT_EQ(ReadSetting(kKeyNormalWeb), "1");
    EXPECT_EQ(ReadSetting(kKeyNormalNews), "1");
    EXPECT_EQ(Policy().policy.workMask, 16383);

    PeriodChoices changed;
    changed.fullButton = true;
    // Categories 0 and 15 give 1 + 32768 = 32769, and the Full button stores both web and news
    // access as "2".
    changed.categories[0] = changed.categories[15] = true;
    StoreLeisureChoices(changed);
    EXPECT_EQ(ReadSetting(kKeyLeisureContent), "32769");
    EXPECT_EQ(ReadSetting(kKeyLeisureWeb), "2");
    EXPECT_EQ(ReadSetting(kKeyLeisureNews), "2");
    EXPECT_EQ(Policy().policy.leisureMask, 32769);

    changed.noneButton = true;  // "None" wins over "Full"
    StoreLeisureChoices(changed);
    EXPECT_EQ(ReadSetting(kKeyLeisureWeb), "3");
    EXPECT_EQ(ReadSetting(kKeyNormalWeb), "1") << "the other period is untouched";
}

TEST(DecimalValueTest, ReadsLikeAtoiWithoutOverflow) {
    struct Case {
        const char* text;
        long value;
    };
    const Case cases[] = {
        {"16383", 16383}, {"", 0},   {"x1", 0},  {" 42x", 42},
        {"-3", -3},       {"+7", 7}, {"007", 7}, {"99999999999999999999999", LONG_MAX}};
    // Parsing skips leading blanks, takes one sign, stops at the first non-digit and clamps
    // overflow to LONG_MAX; text that does not start with a number reads as 0.
    for (const auto& c : cases) EXPECT_EQ(settings::DecimalValue(c.text), c.value) << c.text;
}

}  // namespace
