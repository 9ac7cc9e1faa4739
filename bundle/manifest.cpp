/*
 * Builds and strictly parses the line-based manifest text. ManifestBody renders the signed lines
 * and ManifestText appends the hex signature line. ParseManifest walks the text with NextLine,
 * splits each line with TakeWord and checks numbers and hex with the small helpers, refusing
 * anything off the format instead of repairing it. It records the exact signed bytes in
 * signedText, so that a signature is checked against the bytes that were read, not against a
 * re-rendered body.
 */
#include "bundle/manifest.h"

#include <algorithm>

#include "base/hex.h"

namespace bundle {

namespace {

bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Decimal digits only, no sign, no leading zero (but "0"), no overflow.
bool ParseDecimal(std::string_view text, std::uint64_t& out) {
    // At most 19 digits keeps the value below 10^19, under the uint64 maximum of about 1.8 ×
    // 10^19, so the loop cannot overflow; "0" passes but "007" fails, giving each number one
    // spelling.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = n;
    return true;
}

// The next line of `text` from `pos` without its "\n"; false when no complete line is left.
bool NextLine(std::string_view text, std::size_t& pos, std::string_view& line) {
    const std::size_t end = text.find('\n', pos);
    // A last line without its "\n" is incomplete, so a signature line lacking the newline is
    // refused.
    if (end == std::string_view::npos) return false;
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// "word value" with exactly one space; the value after it.
bool TakeWord(std::string_view line, std::string_view word, std::string_view& value) {
    // For word "version": "version 42" gives "42"; "version" alone or "versionx 42" fails;
    // "version  42" gives " 42", which ParseDecimal then refuses.
    if (line.size() <= word.size() || line.substr(0, word.size()) != word ||
        line[word.size()] != ' ')
        return false;
    value = line.substr(word.size() + 1);
    return true;
}

}  // namespace

const FileEntry* Manifest::Find(std::string_view role) const {
    // Linear scan; the first entry with this role, or null.
    for (const FileEntry& f : files)
        if (f.role == role) return &f;
    return nullptr;
}

std::string ManifestBody(const Manifest& m) {
    std::string out = "veldana-bundle " + std::to_string(kFormat) + "\n";
    out += "version " + std::to_string(m.version) + "\n";
    out += "time " + std::to_string(m.time) + "\n";
    for (const FileEntry& f : m.files)
        out += "file " + f.role + " " + std::to_string(f.size) + " " + f.sha256 + "\n";
    return out;
}

std::string ManifestText(std::string_view body, std::string_view signature) {
    std::string out(body);
    out += "signature ";
    out += base::HexBytes(signature, base::HexCase::kLower);
    out += "\n";
    return out;
}

bool ParseManifest(std::string_view text, Manifest& out, std::string& error) {
    // Reset first, so a failed parse leaves no fields of an earlier manifest behind.
    out = Manifest{};
    if (text.size() > kMaxManifestSize) {
        error = "the manifest is larger than " + std::to_string(kMaxManifestSize) + " bytes";
        return false;
    }
    std::size_t pos = 0;
    std::string_view line, value;
    if (!NextLine(text, pos, line) || line != "veldana-bundle " + std::to_string(kFormat)) {
        error = "not a bundle manifest of format " + std::to_string(kFormat);
        return false;
    }
    std::uint64_t number = 0;
    if (!NextLine(text, pos, line) || !TakeWord(line, "version", value) ||
        !ParseDecimal(value, out.version) || out.version == 0) {
        error = "line 2: \"version N\" expected (N from 1)";
        return false;
    }
    if (!NextLine(text, pos, line) || !TakeWord(line, "time", value) ||
        !ParseDecimal(value, number) || number > static_cast<std::uint64_t>(INT64_MAX)) {
        error = "line 3: \"time SECONDS\" expected";
        return false;
    }
    out.time = static_cast<std::int64_t>(number);
    std::size_t nextRole = 0;  // roles come in kRoles order, each once
    for (int lineNo = 4;; ++lineNo) {
        const std::size_t lineStart = pos;
        if (!NextLine(text, pos, line)) {
            error = "the signature line is missing";
            return false;
        }
        if (TakeWord(line, "signature", value)) {
            // The length and lowercase checks come first, so exactly 128 lowercase hex digits (64
            // bytes) is the only accepted spelling.
            if (value.size() != kSignatureHexLength || !IsLowerHex(value) ||
                !base::ParseHexBytes(value, out.signature)) {
                error = "line " + std::to_string(lineNo) + ": a signature of " +
                        std::to_string(kSignatureHexLength) + " lowercase hex digits expected";
                return false;
            }
            // pos equals the text size only when nothing follows the signature line's newline.
            if (pos != text.size()) {
                error = "text after the signature line";
                return false;
            }
            // lineStart is where the signature line begins, so the signed text is every byte
            // before it.
            out.signedText = std::string(text.substr(0, lineStart));
            break;
        }
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (!TakeWord(line, "file", value)) {
            error = where + "\"file ROLE SIZE SHA256\" or \"signature HEX\" expected";
            return false;
        }
        const std::size_t s1 = value.find(' ');
        // s1 ends the role and s2 the size: in "policy 2318 9f86..." s1 is 6 and s2 is 11; a value
        // with fewer than two spaces fails here.
        const std::size_t s2 = s1 == std::string_view::npos ? s1 : value.find(' ', s1 + 1);
        if (s2 == std::string_view::npos) {
            error = where + "\"file ROLE SIZE SHA256\" expected";
            return false;
        }
        FileEntry f;
        f.role = std::string(value.substr(0, s1));
        const std::string_view size = value.substr(s1 + 1, s2 - s1 - 1);
        const std::string_view sha = value.substr(s2 + 1);
        std::size_t r = nextRole;
        while (r < kRoles.size() && kRoles[r] != f.role) ++r;
        if (r == kRoles.size()) {
            error = where + "unknown, repeated or misplaced role \"" + f.role + "\"";
            return false;
        }
        nextRole = r + 1;
        if (!ParseDecimal(size, f.size)) {
            error = where + "a size in bytes expected";
            return false;
        }
        if (sha.size() != kSha256HexLength || !IsLowerHex(sha)) {
            error = where + "a SHA-256 of 64 lowercase hex digits expected";
            return false;
        }
        f.sha256 = std::string(sha);
        out.files.push_back(std::move(f));
    }
    // kPolicyRole is kRoles[0], so when present it is the first entry.
    if (!out.Find(kPolicyRole)) {
        error = "the manifest names no policy file";
        return false;
    }
    return true;
}

}  // namespace bundle
