/*
 * Turns the console's policy key and client-groups key into a PolicySnapshot, writes it as
 * bracketed, escaped text, and reads that text back. ReadPolicySnapshot takes both keys from the
 * store, but only once both change flags are set. SnapshotText writes each section with
 * AppendEscaped, and ParseSnapshot undoes it with Unescape. ReadSetSnapshot parses a synced set's
 * snapshot file and repoints the database path values at the set's own files.
 */
#include "bundle/snapshot.h"

#include "base/hex.h"
#include "bundle/folder.h"
#include "bundle/manifest.h"
#include "dbread/client_groups.h"
#include "dbread/contract.h"

namespace bundle {

namespace {

enum class Part { kName, kValue };

// '=' is escaped only in names because the parser splits each line at its first '='. A value may
// keep its '=', while a name "a=b" is written "a\x3db".
void AppendEscaped(std::string& out, std::string_view text, Part part) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f || (c == '=' && part == Part::kName)) {
            out += "\\x";
            base::AppendHexByte(out, u, base::HexCase::kLower);
        } else {
            out += c;
        }
    }
}

// Fails on a trailing lone backslash, an unknown escape, or a \x without two hex digits. On
// failure `out` may hold a partial result.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                // Two digits must follow the 'x'. For "\x4", i points at 'x' (index 1) and the
                // size is 3, so 1+2 >= 3 fails.
                if (i + 2 >= text.size()) return false;
                const int hi = base::HexDigitValue(text[i + 1]);
                const int lo = base::HexDigitValue(text[i + 2]);
                if (hi < 0 || lo < 0) return false;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

void AppendSection(std::string& out, std::string_view key, const platform::RegistryValues& v) {
    out += "[";
    out += key;
    out += "]\n";
    for (const auto& [name, value] : v) {
        AppendEscaped(out, name, Part::kName);
        out += '=';
        AppendEscaped(out, value, Part::kValue);
        out += '\n';
    }
}

// A missing value counts as not set, and any text other than dbread::kFlagSet is not set either.
bool FlagSet(const platform::RegistryValues& v, std::string_view name) {
    const auto it = v.find(std::string(name));
    return it != v.end() && it->second == dbread::kFlagSet;
}

}  // namespace

bool ReadPolicySnapshot(const std::string& storePath, PolicySnapshot& out, std::string& error) {
    // Resetting `out` first means a failure never leaves values from an earlier snapshot behind.
    out = PolicySnapshot{};
    if (!platform::ReadRegistryKeyValues(storePath, dbread::kPolicyKeyPath, out.policy, error))
        return false;
    if (out.policy.empty()) {
        error = storePath + ": the console has published no policy";
        return false;
    }
    for (std::string_view flag : {dbread::kBinChangedFlag, dbread::kDataChangedFlag}) {
        if (!FlagSet(out.policy, flag)) {
            error = std::string(flag) + " is not \"1\": the console is rebuilding or has not " +
                    "published yet; try again later";
            return false;
        }
    }
    // The groups key is read only after both flags passed. An empty groups key is accepted, unlike
    // an empty policy key.
    return platform::ReadRegistryKeyValues(storePath, dbread::kGroupsKeyPath, out.groups, error);
}

std::string SnapshotText(const PolicySnapshot& s) {
    std::string out;
    AppendSection(out, dbread::kPolicyKeyPath, s.policy);
    AppendSection(out, dbread::kGroupsKeyPath, s.groups);
    return out;
}

bool ParseSnapshot(std::string_view text, PolicySnapshot& out, std::string& error) {
    out = PolicySnapshot{};
    platform::RegistryValues* section = nullptr;
    std::size_t pos = 0;
    // Each line must end in '\n', so text without a final newline fails. Empty text gives an empty
    // snapshot and true.
    for (int lineNo = 1; pos < text.size(); ++lineNo) {
        const std::size_t end = text.find('\n', pos);
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (end == std::string_view::npos) {
            error = where + "no line end";
            return false;
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // A value line that comes before any header fails below, because `section` is still null.
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            const std::string_view key = line.substr(1, line.size() - 2);
            if (key == dbread::kPolicyKeyPath) {
                section = &out.policy;
            } else if (key == dbread::kGroupsKeyPath) {
                section = &out.groups;
            } else {
                error = where + "unknown key";
                return false;
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        std::string name, value;
        // eq == 0 rejects an empty name. Splitting at the first '=' is exact because names never
        // hold a raw '='.
        if (!section || eq == std::string_view::npos || eq == 0 ||
            !Unescape(line.substr(0, eq), name) || !Unescape(line.substr(eq + 1), value)) {
            error = where + "\"[KEY]\" or \"name=value\" expected";
            return false;
        }
        // A name may appear once per section, but the same name may appear in both sections.
        if (!section->emplace(std::move(name), std::move(value)).second) {
            error = where + "a value named twice";
            return false;
        }
    }
    return true;
}

bool ReadSetSnapshot(const std::string& setDir, PolicySnapshot& out, std::string& error) {
    std::string text;
    if (!ReadWholeFile(setDir + "/" + std::string(kPolicyRole), kMaxSnapshotSize, text, error))
        return false;
    if (!ParseSnapshot(text, out, error)) {
        // Prefixes the parser's "line N: ..." message with the file's path.
        error = setDir + "/" + std::string(kPolicyRole) + ": " + error;
        return false;
    }
    // A database the console names no path for is not in the set, and stays unnamed.
    for (const auto& [role, id] : kDatabaseRoles) {
        // The value is found by the policy name dbread gives for the role's id. The console's path
        // is then replaced with `setDir`/role.
        const auto value = out.policy.find(std::string(dbread::PolicyValueOf(id).name));
        if (value != out.policy.end() && !value->second.empty())
            value->second = setDir + "/" + std::string(role);
    }
    return true;
}

}  // namespace bundle
