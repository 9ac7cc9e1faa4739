// The base layer's readers of outside text (addresses, hex digits) and its writers of it
// (JSON strings, case), with their properties: whatever an address reader takes prints back
// as a dotted form that both readers take to the same word; the strict reader agrees with
// the loose one where no part has a leading zero (octal to the loose one); hex bytes are
// read exactly from whole pairs of digits and print back as the text; a JSON string is
// printable ASCII between its quotes; case folding is consistent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/inet.h"
#include "base/json_writer.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

bool HasLeadingZeroPart(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '0' && (i == 0 || text[i - 1] == '.') && base::IsDigit(text[i + 1]))
            return true;
    return false;
}

void CheckAddresses(std::string_view text) {
    std::uint32_t loose = 0, strict = 0;
    const bool looseOk = base::ParseInetAton(text, loose);
    const bool strictOk = base::ParseDottedAddress(text, strict);
    if (strictOk && !HasLeadingZeroPart(text) && (!looseOk || loose != strict))
        Fail("a dotted address the inet_aton reader reads otherwise", text);
    for (std::uint32_t word : {loose, strict}) {
        if (!looseOk && !strictOk) break;
        const std::string dotted = base::DottedAddress(word);
        std::uint32_t again = 0;
        if (!base::ParseDottedAddress(dotted, again) || again != word)
            Fail("a dotted form the strict reader does not take back", dotted);
        if (!base::ParseInetAton(dotted, again) || again != word)
            Fail("a dotted form the inet_aton reader does not take back", dotted);
    }
}

void CheckHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    const bool ok = base::ParseHexBytes(text, bytes);
    bool digits = text.size() % 2 == 0;
    for (char c : text) digits = digits && base::HexDigitValue(c) >= 0;
    if (ok != digits) Fail("hex text taken or refused wrongly", text);
    if (ok && base::HexBytes(bytes, base::HexCase::kLower) != base::ToLower(text))
        Fail("hex bytes that do not print back as their text", text);
}

void CheckJsonString(std::string_view text) {
    std::string out;
    base::JsonWriter(out).String(text);
    if (out.size() < 2 || out.front() != '"' || out.back() != '"')
        Fail("a JSON string without its quotes", out);
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c >= 0x7F) Fail("a JSON string with a raw byte", out);
        if (c == '"') Fail("a JSON string with an unescaped quote", out);
        if (c == '\\') ++i;  // the escaped character
    }
}

void CheckCase(std::string_view text) {
    const std::string upper = base::ToUpper(text), lower = base::ToLower(text);
    if (!base::EqualsIgnoreCase(text, upper) || !base::EqualsIgnoreCase(lower, upper))
        Fail("a text that differs from its own case forms", text);
    if (base::ToLower(upper) != lower || base::ToUpper(lower) != upper)
        Fail("case forms that do not convert into each other", text);
    const base::LessIgnoreCase less;
    if (less(text, upper) || less(upper, lower)) Fail("case forms ordered apart", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckAddresses(text);
    CheckHex(text);
    CheckJsonString(text);
    CheckCase(text);
    return 0;
}
