/*
 * Appends JSON to the caller's string. needsComma_ says whether the next value needs a comma
 * before it, and closers_ holds the closing bracket of each open object or array.
 */
#include "base/json_writer.h"

#include "base/hex.h"

namespace base {

void JsonWriter::BeforeValue() {
    // Every key, value, object and array passes here, so each element after the first in a
    // container gets a comma.
    if (needsComma_) out_ += ',';
    needsComma_ = true;
}

void JsonWriter::Quoted(std::span<const std::uint8_t> bytes) {
    out_ += '"';
    for (std::uint8_t c : bytes) {
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out_ += static_cast<char>(c);
        } else {
            out_ += "\\u00";
            AppendHexByte(out_, c, HexCase::kLower);
        }
    }
    out_ += '"';
}

JsonWriter& JsonWriter::Object() {
    BeforeValue();
    out_ += '{';
    closers_.push_back('}');
    // A container just opened needs no comma before its first element.
    needsComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::Array() {
    BeforeValue();
    out_ += '[';
    closers_.push_back(']');
    needsComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::End() {
    if (closers_.empty()) return *this;
    out_ += closers_.back();
    closers_.pop_back();
    // After a nested container closes, its parent holds an element, so the next sibling needs a
    // comma. End with nothing open does nothing.
    needsComma_ = !closers_.empty();
    if (closers_.empty()) out_ += '\n';
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    Quoted({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    out_ += ':';
    // The value after the colon gets no comma; BeforeValue sets needsComma_ back to true as it
    // writes that value.
    needsComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    return String({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

JsonWriter& JsonWriter::String(std::span<const std::uint8_t> bytes) {
    BeforeValue();
    Quoted(bytes);
    return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

}  // namespace base
