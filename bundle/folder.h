// The file work that publishing and syncing share: whole small files, files stored under
// their digest (written under a temporary name, flushed, then renamed, so that a name in
// files/ always holds its whole content), and the removal of what is no longer named.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "bundle/manifest.h"

namespace bundle {

inline constexpr std::string_view kManifestFile = "manifest";
inline constexpr std::string_view kFilesFolder = "files";
// Temporary names begin with this; a cleanup removes leftovers of a process that died.
inline constexpr std::string_view kTemporaryPrefix = ".new-";

// The whole of a file of at most `limit` bytes; false with `error` otherwise.
bool ReadWholeFile(const std::string& path, std::size_t limit, std::string& out,
                   std::string& error);
// Reads and parses a manifest file (not its signature).
bool ReadManifestFile(const std::string& path, Manifest& out, std::string& error);

// Copies `source` into `folder`/<its sha256> unless that is there already, reading it once
// and checking that it did not change while read: its entry in `entry` (role untouched).
bool StoreFileByDigest(const std::string& source, const std::string& folder, FileEntry& entry,
                       std::string& error);
// Writes `data` as `folder`/<its sha256> unless that is there already.
bool StoreDataByDigest(std::string_view data, const std::string& folder, FileEntry& entry,
                       std::string& error);

// Flushes a directory, so that names made or renamed in it last.
bool SyncDirectory(const std::string& directory);
// Removes every entry of `folder` whose name is not in `keep` (the digests still named, when
// no other process writes there: the caller holds the folder's lock).
void RemoveUnnamed(const std::string& folder, const std::set<std::string>& keep);
// Removes the files of `folder` whose names hold kTemporaryPrefix: what a process that died
// left (the caller holds the folder's lock).
void RemoveLeftovers(const std::string& folder);

}  // namespace bundle
