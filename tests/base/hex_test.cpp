/*
 * Checks the base hex helpers. HexBytes encodes a byte vector or a string_view, and HexNumber
 * writes a value zero-padded to a minimum width. HexDigit and HexDigitValue convert between
 * nibbles and characters. ParseHexBytes decodes into a vector or a string; it accepts only whole
 * digit pairs and changes its output only on success. A round trip of all 256 bytes in both letter
 * cases ties the encoder to the parser.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using base::HexCase;

TEST(Hex, BytesAndNumbersInEitherCase) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(base::HexBytes(bytes, HexCase::kLower), "000fa0ff");
    EXPECT_EQ(base::HexBytes(bytes, HexCase::kUpper), "000FA0FF");
    EXPECT_EQ(base::HexBytes(std::string_view("\x01\xfe", 2), HexCase::kUpper), "01FE");
    // An empty input gives an empty string.
    EXPECT_EQ(base::HexBytes(std::vector<std::uint8_t>{}, HexCase::kLower), "");

    struct Case {
        std::uint64_t value;
        std::size_t width;
        HexCase letters;
        const char* text;
    } numbers[] = {
        {0, 0, HexCase::kLower, "0"},
        {0, 4, HexCase::kUpper, "0000"},
        {0x1F, 4, HexCase::kUpper, "001F"},
        {0x12345, 4, HexCase::kLower, "12345"},  // a width never cuts digits off
        {0xFFFFFFFFFFFFFFFFull, 0, HexCase::kLower, "ffffffffffffffff"},
    };
    // The width is a minimum: shorter numbers get leading zeros, and zero with width 0 still
    // prints "0".
    for (const Case& c : numbers) EXPECT_EQ(base::HexNumber(c.value, c.width, c.letters), c.text);
}

// Every char value is tried: only 0-9, a-f and A-F have values, and every other byte gives -1.
TEST(Hex, DigitValues) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        int want = -1;
        if (i >= '0' && i <= '9') want = i - '0';
        if (i >= 'a' && i <= 'f') want = i - 'a' + 10;
        if (i >= 'A' && i <= 'F') want = i - 'A' + 10;
        EXPECT_EQ(base::HexDigitValue(c), want) << i;
    }
    // HexDigit is the inverse of HexDigitValue for 0..15 in either case.
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(base::HexDigitValue(base::HexDigit(v, HexCase::kLower)), static_cast<int>(v));
        EXPECT_EQ(base::HexDigitValue(base::HexDigit(v, HexCase::kUpper)), static_cast<int>(v));
    }
}

TEST(Hex, ParseTakesWholePairsOnly) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"", true, {}},     {"0aFf", true, {0x0A, 0xFF}}, {"abc", false, {}}, {"0g", false, {}},
        {" 0a", false, {}}, {"0a ", false, {}},           {"+1", false, {}},  {"0x0a", false, {}},
    };
    for (const Case& c : cases) {
        // Preset so a failed parse can be seen to leave the vector untouched.
        std::vector<std::uint8_t> bytes = {0x55};
        ASSERT_EQ(base::ParseHexBytes(c.text, bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.ok ? c.bytes : std::vector<std::uint8_t>{0x55})
            << c.text << ": the bytes change only on success";
        // The string target is compared only on success.
        std::string text = "keep";
        ASSERT_EQ(base::ParseHexBytes(c.text, text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(text, std::string(c.bytes.begin(), c.bytes.end()));
        }
    }

    // Every byte value encoded and read back in both cases must return unchanged.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (HexCase letters : {HexCase::kLower, HexCase::kUpper}) {
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(base::ParseHexBytes(base::HexBytes(all, letters), back));
        EXPECT_EQ(back, all);
    }
}

}  // namespace
