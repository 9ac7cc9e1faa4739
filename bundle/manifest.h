// The manifest of a bundle: which files make one published set, and the signature that
// vouches for them. Text, one item a line, each line ending in "\n":
//
//   veldana-bundle 1                     the format (this is format 1)
//   version 42                           the bundle's number: each publication counts up
//   time 1765620000                      when it was published (seconds since 1970, UTC)
//   file policy 2318 9f86d0...           one line per file: its role, size in bytes and
//   file VeldaNOT.BIN 1048576 2c26b4...  SHA-256 (64 lowercase hex digits), roles in the
//   ...                                  order of kRoles, each at most once
//   signature 5f1c...                    Ed25519 signature (128 lowercase hex digits)
//
// The signature covers every byte before the "signature " line, and is the last line: the
// manifest and its signature are one file, replaced by one rename, so that a reader never
// pairs one manifest with another's signature. The files themselves are stored as
// files/<sha256> beside the manifest, so that an unchanged file keeps its name from one
// bundle to the next and is never fetched again. Pure code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbread/contract.h"

namespace bundle {

inline constexpr int kFormat = 1;
// The largest manifest a reader takes.
inline constexpr std::size_t kMaxManifestSize = 64 * 1024;
inline constexpr std::size_t kSha256HexLength = 64;
inline constexpr std::size_t kSignatureHexLength = 128;

// The files a bundle may hold, in manifest order: the policy snapshot (snapshot.h), then the
// databases, named as the console names them.
inline constexpr std::string_view kPolicyRole = "policy";
inline constexpr std::array<std::string_view, 6> kRoles = {
    kPolicyRole, "NoneNOT.BIN", "NoneYES.BIN", "VeldaNOT.BIN", "VeldaYES.BIN", "DNSHASH.DAT"};
// Each database role with the policy value that names its file on the console.
struct DatabaseRole {
    std::string_view role;
    dbread::PolicyKeyId value;
};
inline constexpr std::array<DatabaseRole, 5> kDatabaseRoles = {{
    {"NoneNOT.BIN", dbread::kPolicyNoneNotFile},
    {"NoneYES.BIN", dbread::kPolicyNoneYesFile},
    {"VeldaNOT.BIN", dbread::kPolicyNormalDataFile},
    {"VeldaYES.BIN", dbread::kPolicyLeisureDataFile},
    {"DNSHASH.DAT", dbread::kPolicyDnsDataFile},
}};

struct FileEntry {
    std::string role;
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex
    bool operator==(const FileEntry&) const = default;
};

struct Manifest {
    std::uint64_t version = 0;
    std::int64_t time = 0;
    std::vector<FileEntry> files;  // in kRoles order
    // The signed text (every line before the signature line) and the signature's bytes.
    std::string signedText;
    std::string signature;  // 64 bytes, empty in an unsigned manifest

    const FileEntry* Find(std::string_view role) const;
};

// The text that is signed: the format, version, time and file lines.
std::string ManifestBody(const Manifest& manifest);
// The whole manifest: the body and the signature line.
std::string ManifestText(std::string_view body, std::string_view signature);

// Reads a whole manifest, strictly: every line as above, nothing else, the signature last.
// False with `error` set otherwise. The signature is not checked here (signing.h).
bool ParseManifest(std::string_view text, Manifest& out, std::string& error);

}  // namespace bundle
