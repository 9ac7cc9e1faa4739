/*
 * Exercises the sitelists line reader, which hands out numbered slots for open files and reads
 * them one line at a time. OpenLineFile returns a slot from 1 up to kLineFileSlots, or 0 when
 * every slot is taken or the open fails. ReadLine copies the next line into the caller's buffer
 * without its line end and returns its length. It returns -1 at the end, -2 when reading fails,
 * and 0 for an empty line or a slot that is not open. CloseLineFile frees a slot, and
 * ResetLineFiles frees them all between tests.
 */
#include "sitelists/line_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "tests/support/temp_install.h"

namespace {

using namespace sitelists;

class LineReaderTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;
    // Frees every slot after each test, so files left open by one test cannot use up the slots
    // that the next test counts on.
    void TearDown() override { ResetLineFiles(); }

    // Every result of ReadLine until the end, with the texts read.
    std::vector<std::pair<int, std::string>> ReadAll(const std::string& content, std::size_t size) {
        std::string path = install.file("sites.txt");
        install.writeFile(path, content);
        int slot = OpenLineFile(path);
        EXPECT_GE(slot, 1);
        std::vector<std::pair<int, std::string>> results;
        std::vector<char> buffer(size, 'X');
        int n;
        do {
            n = ReadLine(slot, buffer);
            // Turning the buffer into a string stops at the first zero byte, so the text shows
            // what ReadLine terminated and not the whole buffer.
            results.emplace_back(n, n >= 0 ? std::string(buffer.data()) : "");
        } while (n >= 0 && results.size() < 100);
        CloseLineFile(slot);
        return results;
    }
};

TEST_F(LineReaderTest, LinesComeWithoutTheirEnds) {
    using R = std::vector<std::pair<int, std::string>>;
    struct Case {
        const char* what;
        std::string content;
        std::size_t size;
        R expected;
    };
    // In the 200-byte case a 128-byte buffer gets 127 characters plus a terminator, the rest of
    // that line is dropped, and "r" comes next. In the 5000-byte case the line arrives as 4095 +
    // 905 = 5000 characters even though the buffer is larger.
    const Case cases[] = {
        {"three lines", "x\ny\nz\n", 128, R{{1, "x"}, {1, "y"}, {1, "z"}, {-1, ""}}},
        {"no final line end", "x\ny", 128, R{{1, "x"}, {1, "y"}, {-1, ""}}},
        {"CR LF and an empty line", "a.example\r\n\r\nb\r\n", 128,
         R{{9, "a.example"}, {0, ""}, {1, "b"}, {-1, ""}}},
        {"a line longer than the buffer", std::string(200, 'q') + "\nr\n", 128,
         R{{127, std::string(127, 'q')}, {1, "r"}, {-1, ""}}},
        {"a line longer than 4095 comes in pieces", std::string(5000, 'w') + "\n", 8192,
         R{{4095, std::string(4095, 'w')}, {905, std::string(905, 'w')}, {-1, ""}}},
        {"empty file", "", 16, R{{-1, ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadAll(c.content, c.size), c.expected) << c.what;
}

TEST_F(LineReaderTest, SlotsAreLimitedAndCheckedAndErrorsReported) {
    std::string path = install.file("f.txt");
    install.writeFile(path, "line\n");
    std::array<int, kLineFileSlots> slots{};
    for (int i = 0; i < kLineFileSlots; ++i) {
        slots[i] = OpenLineFile(path);
        ASSERT_EQ(slots[i], i + 1);
    }
    // The 25 opens above fill slots 1 to 25 in order, so kLineFileSlots is 25 here and a further
    // open gets 0.
    EXPECT_EQ(OpenLineFile(path), 0) << "a 26th file waits for a free slot";
    CloseLineFile(7);
    // The freed slot 7 is the next one handed out.
    EXPECT_EQ(OpenLineFile(path), 7);

    std::array<char, 16> buf{};
    // Slots 0 and 26 lie outside 1..25, and a slot that has been closed is refused the same way:
    // each returns 0.
    EXPECT_EQ(ReadLine(0, buf), 0);
    EXPECT_EQ(ReadLine(26, buf), 0);
    CloseLineFile(3);
    EXPECT_EQ(ReadLine(3, buf), 0) << "a free slot";
    // Closing a slot number out of range returns normally.
    CloseLineFile(-1);
    CloseLineFile(99);

    EXPECT_EQ(OpenLineFile(install.file("missing.txt")), 0);
    // The failed open above did not take slot 3, so it is still the lowest free slot.
    EXPECT_EQ(OpenLineFile(path), 3) << "a failed open leaves its slot free";
    ResetLineFiles();

    std::filesystem::create_directory(install.file("adir"));
    int dir = OpenLineFile(install.file("adir"));
    ASSERT_GE(dir, 1);
    // A directory opens, but reading it reports -2 rather than the end.
    EXPECT_EQ(ReadLine(dir, buf), -2);
}

}  // namespace
