#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace {

TEST(JsonWriter, PlacesCommasAndEndsTheDocumentWithANewline) {
    std::string out;
    base::JsonWriter j(out);
    // Inside an object the name comes first, as in Number("a", 1); inside an array values are
    // bare. Key("c") names the container opened next.
    j.Object().Number("a", 1).Array("b").Bool(true).String("x").Object().End().Number(0).End();
    j.Key("c").Object().Array("d").End().End();
    j.Bool("e", false).End();
    EXPECT_EQ(out, "{\"a\":1,\"b\":[true,\"x\",{},0],\"c\":{\"d\":[]},\"e\":false}\n");

    // A second document on the same string starts afresh: no comma between the two.
    j.Array().Number(18446744073709551615ull).End();
    // The second document is checked alone, from the text after the first newline.
    EXPECT_EQ(out.substr(out.find('\n') + 1), "[18446744073709551615]\n");
}

TEST(JsonWriter, EscapesQuotesBackslashesAndEveryByteOutsidePrintableAscii) {
    struct Case {
        std::string bytes;
        const char* json;
    } cases[] = {
        {"plain text ~", "\"plain text ~\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\x1f\x7f", "\"\\u001f\\u007f\""},
        {"\xc3\xa9", "\"\\u00c3\\u00a9\""},  // UTF-8 bytes are bytes too
        {"\xff", "\"\\u00ff\""},
    };
    for (const Case& c : cases) {
        std::string out;
        // A bare top-level string is written with no trailing newline.
        base::JsonWriter(out).String(c.bytes);
        EXPECT_EQ(out, c.json);
    }
}

// Any byte string comes back from a JSON reader, each character read as a Latin-1 byte.
TEST(JsonWriter, EveryByteStringSurvivesAJsonReader) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(all.data()),
                                              all.size());
    std::string out;
    // String takes the key first: here the 256 bytes are the key of one member and the value of
    // the other.
    base::JsonWriter(out).Object().String(all, "as a key").String("as bytes", bytes).End();
    const nlohmann::json doc = nlohmann::json::parse(out);

    auto latin1 = [](const std::string& utf8) {
        std::string text;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            if (b < 0x80) {
                text += static_cast<char>(b);
            } else {  // U+0080..U+00FF, two bytes
                const auto next = static_cast<unsigned char>(utf8[++i]);
                text += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
            }
        }
        return text;
    };
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(latin1(doc["as bytes"].get<std::string>()), all);
    bool keyFound = false;
    // The key is unprintable, so it is found by walking the members rather than by lookup.
    for (const auto& [key, value] : doc.items())
        keyFound = keyFound || (value == "as a key" && latin1(key) == all);
    EXPECT_TRUE(keyFound);
}

}  // namespace
