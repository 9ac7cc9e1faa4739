// A small JSON writer for the tools' reports: objects, arrays, strings, unsigned numbers and
// booleans appended to a string, with the commas placed as values are added and no blanks.
// Strings are byte strings: '"' and '\' are escaped with a backslash and every byte outside
// printable ASCII (0x20..0x7E) is written as \u00xx, reading the byte as Latin-1, so any
// key survives the round trip. Closing the outermost object or array ends the line ('\n').
// The caller keeps the structure right (a key for each member of an object, none for an
// element of an array, an End for each Object and Array); the writer does not check it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& Object();
    JsonWriter& Array();
    JsonWriter& End();
    // The name of the member whose value comes next.
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view text);
    JsonWriter& String(std::span<const std::uint8_t> bytes);
    JsonWriter& Number(std::uint64_t value);
    JsonWriter& Bool(bool value);

    // A member in one call: Key(name), then the value.
    JsonWriter& Object(std::string_view name) { return Key(name).Object(); }
    JsonWriter& Array(std::string_view name) { return Key(name).Array(); }
    JsonWriter& String(std::string_view name, std::string_view text) {
        return Key(name).String(text);
    }
    JsonWriter& String(std::string_view name, std::span<const std::uint8_t> bytes) {
        return Key(name).String(bytes);
    }
    JsonWriter& Number(std::string_view name, std::uint64_t value) {
        return Key(name).Number(value);
    }
    JsonWriter& Bool(std::string_view name, bool value) { return Key(name).Bool(value); }

  private:
    void BeforeValue();
    void Quoted(std::span<const std::uint8_t> bytes);

    std::string& out_;
    std::vector<char> closers_;
    bool needsComma_ = false;
};

}  // namespace base
