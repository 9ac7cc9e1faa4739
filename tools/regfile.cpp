/*
 * Converts between registry export text and a list of registry operations, applies those
 * operations under HKEY_LOCAL_MACHINE, and writes a key tree back out as the same kind of text.
 * ParseRegFile first joins continued hex lines into logical lines, then checks the header and
 * turns key lines and value lines into RegOp entries. The data in those entries uses the byte
 * layout that ApplyRegOps hands to RegSetValue. ExportRegKey walks a key recursively through
 * ExportTree, and ValueLine writes each value in one of the forms ParseData reads. TypeName,
 * TypeFromName and FormatValueData give display forms of types and data.
 */
#include "tools/regfile.h"

#include <cstdint>
#include <cstdio>

#include "base/ascii.h"
#include "base/hex.h"

namespace tools {
namespace {

using namespace platform;

// ParseRegFile accepts either of these two header lines, while export always writes kHeader5.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// Strips spaces and tabs at both ends but a carriage return only at the end, so CRLF input trims
// the same as LF input.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads a quoted string starting at s[0] == '"'; `used` gets the characters consumed.
bool ReadQuoted(std::string_view s, std::string& out, std::size_t& used) {
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            used = i + 1;
            return true;
        }
        // Only a backslash or a quote after a backslash is an escape; any other backslash is kept
        // as it is. For the text "a\"b" the result is a"b and used is 6, counting both quotes.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) c = s[++i];
        out += c;
    }
    // Running out of input before the closing quote is a failure, and out then holds the partial
    // text.
    return false;
}

// Reads comma-separated pairs of hex digits with blanks allowed around each pair, so " de, ad "
// gives the bytes 0xde and 0xad. Each byte needs exactly two digits, so "ded" fails, and a
// trailing comma fails because no pair follows it.
bool ParseHexBytes(std::string_view s, std::string& out) {
    out.clear();
    s = TrimBlanks(s);
    // Empty or all-blank input is a valid empty list, as in "hex:" with no bytes after it.
    if (s.empty()) return true;
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i + 2 > s.size()) return false;
        int hi = base::HexDigitValue(s[i]), lo = base::HexDigitValue(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

// Decodes the text after '=' into a type and raw bytes, choosing the form by its prefix; the word
// prefixes match in any case, and any other text fails.
bool ParseData(std::string_view s, unsigned& type, std::string& data) {
    if (!s.empty() && s.front() == '"') {
        std::size_t used = 0;
        if (!ReadQuoted(s, data, used)) return false;
        type = kRegSz;
        // A quoted string may be followed only by blanks, and its bytes are stored without a
        // terminating NUL.
        return TrimBlanks(s.substr(used)).empty();
    }
    if (base::StartsWithIgnoreCase(s, "dword:")) {
        std::string_view hex = s.substr(6);
        // Allowing one to eight hex digits keeps the value within 32 bits, so the loop below
        // cannot overflow.
        if (hex.empty() || hex.size() > 8) return false;
        std::uint32_t v = 0;
        for (char c : hex) {
            int d = base::HexDigitValue(c);
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        type = kRegDword;
        data.clear();
        // Stored little-endian: dword:00000102 gives v = 0x102 and the bytes 02 01 00 00, the
        // order that ValueLine and FormatValueData read back.
        for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xff);
        return true;
    }
    if (base::StartsWithIgnoreCase(s, "hex:")) {
        type = kRegBinary;
        return ParseHexBytes(s.substr(4), data);
    }
    if (base::StartsWithIgnoreCase(s, "hex(")) {
        // close is the index of the first ')'. It must leave one to eight type digits after
        // "hex(", so close is 5 to 12, and ':' must follow it. For "hex(7):41,00" close is 5, the
        // type is 7 and the data is 0x41 0x00.
        std::size_t close = s.find(')');
        if (close == std::string_view::npos || close == 4 || close > 12 || close + 1 >= s.size() ||
            s[close + 1] != ':')
            return false;
        unsigned t = 0;
        for (char c : s.substr(4, close - 4)) {
            int d = base::HexDigitValue(c);
            if (d < 0) return false;
            t = t * 16 + static_cast<unsigned>(d);
        }
        type = t;
        return ParseHexBytes(s.substr(close + 2), data);
    }
    return false;
}

// Inverse of ReadQuoted: only backslashes and quotes get a backslash, and every other character,
// control characters included, is copied unchanged.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A control character (NUL included) or DEL makes ValueLine write a REG_SZ in the hex(type) form
// instead of quoting it.
bool Printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Writes lower-case bytes separated by commas, and after every 25th byte the comma is followed by
// a backslash, a newline and two spaces. So 30 bytes give 25 on the first line and 5 on the next.
// ParseRegFile joins these lines back because the value line contains "=hex".
std::string HexList(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        // Long lists continue on the next line, as the format allows.
        if (i && i % 25 == 0) out += "\\\n  ";
        base::AppendHexByte(out, static_cast<std::uint8_t>(data[i]), base::HexCase::kLower);
    }
    return out;
}

// The default value, which has an empty name, is written as @. A REG_DWORD needs exactly four
// bytes to take the dword: form. Every other case, including a REG_SZ with control characters,
// becomes hex(type) with the type written in hex.
std::string ValueLine(const std::string& name, unsigned type, const std::string& data) {
    std::string line = name.empty() ? "@" : Quote(name);
    line += '=';
    if (type == kRegSz && Printable(data)) return line + Quote(data);
    if (type == kRegDword && data.size() == 4) {
        std::uint32_t v = 0;
        // Reads the four bytes little-endian, the inverse of ParseData, so the bytes 02 01 00 00
        // give dword:00000102.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        return line + buf;
    }
    if (type == kRegBinary) return line + "hex:" + HexList(data);
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", type);
    return line + buf + HexList(data);
}

// Appends the [HKEY_LOCAL_MACHINE\path] section with every value of key, then recurses depth-first
// into each subkey, so a parent's section comes before its children's. The first failure stops the
// walk and leaves the partial text in out.
bool ExportTree(const RegKey& key, const std::string& path, std::string& out, std::string& error) {
    out += "\n[HKEY_LOCAL_MACHINE" + (path.empty() ? std::string() : "\\" + path) + "]\n";
    std::string name, data;
    unsigned type = 0;
    for (std::size_t i = 0;; ++i) {
        long rc = RegEnumValue(key, i, name, type, data);
        if (rc == kErrNoMoreItems) break;
        if (rc != kErrSuccess) {
            error = RegistryError();
            return false;
        }
        out += ValueLine(name, type, data) + "\n";
    }
    // All subkey names are gathered first, so the index-based enumeration of key is finished
    // before any child is opened.
    std::vector<std::string> children;
    for (std::size_t i = 0;; ++i) {
        long rc = RegEnumKey(key, i, name);
        if (rc == kErrNoMoreItems) break;
        if (rc != kErrSuccess) {
            error = RegistryError();
            return false;
        }
        children.push_back(name);
    }
    for (const auto& child : children) {
        RegKey sub;
        if (RegOpenKey(key, child, sub) != kErrSuccess) {
            error = RegistryError();
            return false;
        }
        // A child's path is joined with a backslash, except directly under the root, where path is
        // empty.
        if (!ExportTree(sub, path.empty() ? child : path + "\\" + child, out, error)) return false;
    }
    return true;
}

}  // namespace

// Accepts HKEY_LOCAL_MACHINE or HKLM in any case, alone or followed by a backslash, and trailing
// backslashes are removed from the rest. So "hklm\Software\X\" gives "Software\X", and the root
// alone gives an empty path. A root followed by anything else, such as "HKLMX", is rejected.
bool SplitRootedKey(std::string_view full, std::string& path) {
    for (std::string_view root : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
        if (!base::StartsWithIgnoreCase(full, root)) continue;
        std::string_view rest = full.substr(root.size());
        if (rest.empty()) {
            path.clear();
            return true;
        }
        if (rest.front() != '\\') continue;
        path = std::string(rest.substr(1));
        while (!path.empty() && path.back() == '\\') path.pop_back();
        return true;
    }
    return false;
}

// Works in two passes: physical lines are trimmed and joined into logical lines, each tagged with
// the number of its first physical line, and then each logical line is classified. On failure,
// error names that line and ops keeps the operations parsed before it.
bool ParseRegFile(std::string_view text, std::vector<RegOp>& ops, std::string& error) {
    ops.clear();
    // Logical lines: a line ending in '\' continues on the next one.
    std::vector<std::pair<int, std::string>> lines;
    std::size_t pos = 0;
    int lineNo = 0;
    std::string pending;
    int pendingLine = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view raw = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (pending.empty()) pendingLine = lineNo;
        std::string_view trimmed = TrimBlanks(raw);
        if (!pending.empty()) {
            pending += std::string(trimmed);
        } else {
            pending = std::string(trimmed);
        }
        // Only a hex data line continues, so a key line or a quoted string that ends in a
        // backslash stays as it is. The backslash is dropped and the next trimmed line is
        // appended, so "41,\" followed by "  42" becomes "41,42".
        if (!pending.empty() && pending.back() == '\\' && pending.front() != '[' &&
            pending.find("=hex") != std::string::npos) {
            pending.pop_back();
            continue;
        }
        lines.emplace_back(pendingLine, std::move(pending));
        pending.clear();
    }
    // If the text ends while a continuation is still open, the joined text becomes a final logical
    // line.
    if (!pending.empty()) lines.emplace_back(pendingLine, std::move(pending));

    bool header = false;
    bool haveKey = false;
    std::string key;
    for (auto& [no, line] : lines) {
        // The line number is copied with an init-capture because structured bindings cannot be
        // captured directly before C++20.
        auto fail = [&, no = no](const std::string& why) {
            error = "line " + std::to_string(no) + ": " + why;
            return false;
        };
        // Blank lines and ';' comments are skipped everywhere, even before the header.
        if (line.empty() || line.front() == ';') continue;
        if (!header) {
            // The first other line must match one of the two headers exactly, including case, and
            // REGEDIT4 is accepted as well.
            if (line != kHeader5 && line != kHeader4)
                return fail("expected \"Windows Registry Editor Version 5.00\"");
            header = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') return fail("a key line must end with ']'");
            std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
            // [-KEY] records a key deletion and sets haveKey to false, so value lines are refused
            // until the next plain key line.
            bool remove = !inner.empty() && inner.front() == '-';
            if (remove) inner.remove_prefix(1);
            if (!SplitRootedKey(inner, key))
                return fail("only keys under HKEY_LOCAL_MACHINE are supported");
            ops.push_back(RegOp{remove ? RegOp::kDeleteKey : RegOp::kCreateKey, key, {}, 0, {}});
            haveKey = !remove;
            continue;
        }
        if (!haveKey) return fail("a value line needs a key line before it");
        // Each value line takes the current key. ParseData replaces the starting kRegSz type, so
        // it stays only on a deletion.
        RegOp op{RegOp::kSetValue, key, {}, kRegSz, {}};
        std::string_view rest;
        if (line.front() == '@') {
            rest = std::string_view(line).substr(1);
        } else if (line.front() == '"') {
            std::size_t used = 0;
            if (!ReadQuoted(line, op.name, used)) return fail("unterminated value name");
            rest = std::string_view(line).substr(used);
        } else {
            return fail("expected a key line, a value line or a comment");
        }
        rest = TrimBlanks(rest);
        if (rest.empty() || rest.front() != '=') return fail("expected '=' after the value name");
        rest = TrimBlanks(rest.substr(1));
        // A lone '-' as the data deletes the value, so "@=-" deletes the default value.
        if (rest == "-") {
            op.kind = RegOp::kDeleteValue;
        } else if (!ParseData(rest, op.type, op.data)) {
            return fail("the value's data is not valid");
        }
        ops.push_back(std::move(op));
    }
    // This case is reached when the file is empty or holds only blank and comment lines.
    if (!header) {
        error = "the file is empty or has no \"Windows Registry Editor Version 5.00\" header";
        return false;
    }
    return true;
}

// Applies ops in order under HKEY_LOCAL_MACHINE and stops at the first failure, leaving the
// operations before it applied. Deleting a key that is not found counts as success.
bool ApplyRegOps(const std::vector<RegOp>& ops, std::string& error) {
    for (const auto& op : ops) {
        std::string where = "HKEY_LOCAL_MACHINE" + (op.key.empty() ? "" : "\\" + op.key);
        RegKey key;
        long rc = kErrSuccess;
        switch (op.kind) {
            case RegOp::kCreateKey:
                rc = RegCreateKey(HkeyLocalMachine(), op.key, key);
                break;
            case RegOp::kDeleteKey:
                rc = RegDeleteTree(HkeyLocalMachine(), op.key);
                if (rc == kErrFileNotFound) rc = kErrSuccess;
                break;
            case RegOp::kSetValue:
                // Setting a value opens its key through RegCreateKey, whereas deleting a value
                // uses RegOpenKey.
                rc = RegCreateKey(HkeyLocalMachine(), op.key, key);
                if (rc == kErrSuccess) rc = RegSetValue(key, op.name, op.type, op.data);
                break;
            case RegOp::kDeleteValue:
                rc = RegOpenKey(HkeyLocalMachine(), op.key, key);
                if (rc == kErrSuccess) rc = RegDeleteValue(key, op.name);
                // A not-found result from either opening the key or deleting the value is
                // accepted, so deleting a value under a missing key succeeds.
                if (rc == kErrFileNotFound) rc = kErrSuccess;
                break;
        }
        if (rc != kErrSuccess) {
            error = where + ": " + RegistryError();
            return false;
        }
    }
    return true;
}

// Replaces out with the version 5 header, then the ExportTree sections each preceded by a blank
// line, then a final newline; on failure out holds the partial text.
bool ExportRegKey(const RegKey& key, const std::string& path, std::string& out,
                  std::string& error) {
    out = std::string(kHeader5) + "\n";
    if (!ExportTree(key, path, out, error)) return false;
    out += "\n";
    return true;
}

// Types outside the seven known ones come out as REG_TYPE_ followed by the number in decimal.
std::string TypeName(unsigned type) {
    switch (type) {
        case kRegNone:
            return "REG_NONE";
        case kRegSz:
            return "REG_SZ";
        case kRegExpandSz:
            return "REG_EXPAND_SZ";
        case kRegBinary:
            return "REG_BINARY";
        case kRegDword:
            return "REG_DWORD";
        case kRegMultiSz:
            return "REG_MULTI_SZ";
        case kRegQword:
            return "REG_QWORD";
        default:
            return "REG_TYPE_" + std::to_string(type);
    }
}

// Matches only the seven known names, in any case, so "reg_dword" gives kRegDword while any
// REG_TYPE_ name from TypeName fails.
bool TypeFromName(std::string_view name, unsigned& type) {
    for (unsigned t :
         {kRegNone, kRegSz, kRegExpandSz, kRegBinary, kRegDword, kRegMultiSz, kRegQword}) {
        std::string n = TypeName(t);
        if (base::EqualsIgnoreCase(name, n)) {
            type = t;
            return true;
        }
    }
    return false;
}

// DWORD and QWORD data are read little-endian and printed as unpadded lower-case hex, so the bytes
// 02 01 00 00 give 0x102. A DWORD or QWORD of the wrong length falls through to the byte dump at
// the end.
std::string FormatValueData(unsigned type, const std::string& data) {
    char buf[32];
    if (type == kRegDword && data.size() == 4) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
    }
    if (type == kRegQword && data.size() == 8) {
        unsigned long long v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
        std::snprintf(buf, sizeof buf, "0x%llx", v);
        return buf;
    }
    // Strings stop at the first NUL, and keep all their bytes when there is none.
    if (type == kRegSz || type == kRegExpandSz) return data.substr(0, data.find('\0'));
    if (type == kRegMultiSz) {
        std::string out;
        for (char c : data) out += c == '\0' ? std::string("\\0") : std::string(1, c);
        return out;
    }
    // Every type not handled above is shown as upper-case hex bytes.
    return base::HexBytes(data, base::HexCase::kUpper);
}

}  // namespace tools
