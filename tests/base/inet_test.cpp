/*
 * Checks two IPv4 readers and the writer they share, using a word whose lowest byte holds the
 * first octet. ParseDottedAddress wants exactly four decimal parts of 0..255 and leaves the word
 * alone on failure. ParseInetAton takes inet_aton's forms: one to four parts, octal after a
 * leading 0, hex after 0x, with the last part filling all remaining bytes. Random words written by
 * DottedAddress must read back through both readers.
 */
#include "base/inet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

// The address word holds the first octet in its lowest byte.
TEST(Inet, DottedFormIsStrict) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t word;
    } cases[] = {
        {"1.2.3.4", true, 0x04030201u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"0.0.0.0", true, 0},
        {"001.002.003.004", true, 0x04030201u},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"256.1.1.1", false, 0},
        {"1111.1.1.1", false, 0},
        {"0x1.2.3.4", false, 0},
        {"1..3.4", false, 0},
        {"+1.2.3.4", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Preset to a value no case expects, to show that failure leaves the word as it was.
        std::uint32_t word = 0xDEADBEEF;
        ASSERT_EQ(base::ParseDottedAddress(c.text, word), c.ok) << c.text;
        EXPECT_EQ(word, c.ok ? c.word : 0xDEADBEEF) << c.text;
    }
    EXPECT_EQ(base::DottedAddress(0x04030201u), "1.2.3.4");
    EXPECT_EQ(base::DottedAddress(0), "0.0.0.0");
    EXPECT_EQ(base::DottedAddress(0xFFFFFFFFu), "255.255.255.255");
}

// Worked example: in "0177.0X3D.4097", octal 0177 is 127 and 0x3D is 61, and the last part 4097 =
// 16*256+1 fills two bytes, giving 127.61.16.1. "1.16777216" fails because a last part of three
// bytes tops out at 16777215, and "08" is not valid octal.
TEST(Inet, InetAtonReadsWhatClientsRead) {
    struct Case {
        const char* text;
        const char* dotted;  // nullptr: not an address
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"01.02.03.04", "1.2.3.4"},
        {"0x1.0x2.0x3.0x4", "1.2.3.4"},
        {"16909060", "1.2.3.4"},
        {"1.131844", "1.2.3.4"},
        {"1.2.772", "1.2.3.4"},
        {"0", "0.0.0.0"},
        {"0x", "0.0.0.0"},
        {"4294967295", "255.255.255.255"},
        {"0177.0X3D.4097", "127.61.16.1"},
        {"1.16777216", nullptr},
        {"1.2.65536", nullptr},
        {"08.1.1.1", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1..2.3", nullptr},
        {"", nullptr},
        {"0xg.1.1.1", nullptr},
        {"1.2.3.256", nullptr},
        {"4294967296", nullptr},
        {"1.2.3.4.", nullptr},
        {"1.2.3.4 ", nullptr},
        {"-1", nullptr},
    };
    for (const Case& c : cases) {
        std::uint32_t a = 0;
        const bool ok = base::ParseInetAton(c.text, a);
        EXPECT_EQ(ok, c.dotted != nullptr) << c.text;
        // DottedAddress serves as the comparison form, so lenient spellings are checked by their
        // canonical text.
        if (ok && c.dotted) {
            EXPECT_EQ(base::DottedAddress(a), c.dotted) << c.text;
        }
    }
}

// The dotted form of any word reads back to it through both readers.
TEST(Inet, EveryDottedFormReadsBack) {
    // A fixed seed keeps the 10,000 words the same on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        const std::uint32_t word = static_cast<std::uint32_t>(random());
        const std::string text = base::DottedAddress(word);
        std::uint32_t strict = 0, loose = 0;
        ASSERT_TRUE(base::ParseDottedAddress(text, strict)) << text;
        ASSERT_TRUE(base::ParseInetAton(text, loose)) << text;
        EXPECT_EQ(strict, word) << text;
        EXPECT_EQ(loose, word) << text;
    }
}

}  // namespace
