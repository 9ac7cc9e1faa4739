#include "base/ascii.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Every byte: only the 26 letters of each case move, so '@', '[', '`', '{' and the bytes
// above 0x7F (a Latin-1 'Á' is 0xC1) stay as they are.
TEST(Ascii, CaseChangesTheAsciiLettersAndNothingElse) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool upper = i >= 'A' && i <= 'Z', lower = i >= 'a' && i <= 'z';
        EXPECT_EQ(base::ToLower(c), upper ? static_cast<char>(i + 32) : c) << i;
        EXPECT_EQ(base::ToUpper(c), lower ? static_cast<char>(i - 32) : c) << i;
        EXPECT_EQ(base::IsAlpha(c), upper || lower) << i;
        EXPECT_EQ(base::IsDigit(c), i >= '0' && i <= '9') << i;
        EXPECT_EQ(base::IsAlnum(c), upper || lower || (i >= '0' && i <= '9')) << i;
    }
    EXPECT_EQ(base::ToLower("Mixed-Case.EXAMPLE \xC1"), "mixed-case.example \xC1");
    EXPECT_EQ(base::ToUpper("http://x@y[z]`{}"), "HTTP://X@Y[Z]`{}");
}

TEST(Ascii, ComparisonsFoldLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool equal, aStartsWithB;
    } cases[] = {
        {"VELDANA.HLP", "veldana.hlp", true, true},
        {"", "", true, true},
        {"abc", "", false, true},
        {"", "a", false, false},
        {"HTTP://x", "http://", false, true},
        {"http:/", "http://", false, false},
        {"@", "`", false, false},  // differ in bit 0x20 but are no letters
        {"[", "{", false, false},
        {"\xC1", "\xE1", false, false},  // Latin-1 letters are not ASCII
        {"/Close", "/close", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " | " << c.b;
        EXPECT_EQ(base::StartsWithIgnoreCase(c.a, c.b), c.aStartsWithB) << c.a << " | " << c.b;
    }
}

TEST(Ascii, LessIgnoreCaseOrdersFoldedUnsignedBytes) {
    const base::LessIgnoreCase less;
    struct Case {
        std::string_view a, b;
    } ordered[] = {
        {"a", "B"},  // folded: 'a' < 'b'
        {"[", "A"},  // folded 'a' (0x61) is above '[' (0x5B), though 'A' is below it
        {"Key", "KEYS"},
        {"z", "\x80"},  // bytes above 0x7F sort after ASCII
    };
    for (const Case& c : ordered) {
        EXPECT_TRUE(less(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(less(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(less("Value", "vALUE"));
    EXPECT_FALSE(less("vALUE", "Value"));

    std::map<std::string, int, base::LessIgnoreCase> values{{"IPNormalDataFile", 1}};
    EXPECT_EQ(values.count("ipnormaldatafile"), 1u);
    EXPECT_EQ(values.find(std::string_view("IPNORMALDATAFILE"))->second, 1);
}

TEST(Ascii, LooseFindIgnoresBits0x20And0x80) {
    struct Case {
        std::string_view text, pattern;
        std::optional<std::size_t> at;
    } cases[] = {
        {"a.dll,c:\\p\\vd-proxy.dll", "VD-PROXY.DLL", 11},
        {"x@y", "`", 1},   // 0x40 and 0x60 pair up
        {"\xC1", "a", 0},  // 0xC1 is 'A' with bit 0x80
        {"Last-Modified: x", "last-modified:", 0},
        {"abc", "", 0},
        {"", "", std::nullopt},  // nothing is found in an empty text
        {"ab", "abc", std::nullopt},
        {"abd", "abc", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::FindIgnoringBits0x20And0x80(c.text, c.pattern), c.at)
            << c.text << " | " << c.pattern;
}

}  // namespace
