// Syncing a filter node from a served bundle folder: fetch URL/manifest, check its signature
// against the installation's public key and that its version is not older than the node's
// (a replayed old manifest is refused), fetch each file the node does not hold yet from
// URL/files/<sha256> and check its size and digest, then write the set as
// DIR/sets/<version>/ (the files under their role names, linked to DIR/files/<sha256>, and
// the manifest), flush it and swap it in by renaming a new symbolic link onto DIR/current.
// The set that was current is kept for rollback; older ones are removed. Until that rename
// the node's current set is untouched, and after it the new set is whole. One sync at a time
// (the lock of DIR: a second waits, then finds the node up to date). The manifest is asked for
// with If-None-Match of the last one's tag (a 304: up to date, nothing more sent), and a file
// whose transfer was cut short is resumed with a range; its whole digest is checked still.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bundle {

inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kSetsFolder = "sets";
// "VERSION ETAG" of the manifest the current set came from, for a conditional fetch.
inline constexpr std::string_view kManifestTagFile = "manifest.etag";
// A file being received, DIR/files/<prefix><sha256>: kept when a transfer is cut short, and
// the next sync asks for the rest with a range.
inline constexpr std::string_view kPartialPrefix = ".partial-";

// The moments of a sync, for tests that stop a sync there.
enum class SyncStep {
    kLocked,           // holds the node's lock
    kManifestChecked,  // the manifest is fetched and its signature checked
    kFileStored,       // one more file is fetched, checked and in DIR/files/
    kSetWritten,       // DIR/sets/<version> is whole and flushed
    kLinkMade,         // the new link is made under its temporary name
    kSwapped,          // DIR/current names the new set
};

struct SyncOptions {
    std::string url;            // http://HOST[:PORT][/PATH]: the served bundle folder
    std::string publicKeyPath;  // bundle.pub
    std::string into;           // the node's folder
    int lockWaitMs = 60000;
    int timeoutSeconds = 30;  // to connect, and between two reads
    std::function<void(SyncStep)> onStep;
};

struct SyncResult {
    std::uint64_t version = 0;  // of the node's current set afterwards
    bool updated = false;       // a new set was swapped in
    int filesFetched = 0;
    std::uint64_t bytesFetched = 0;  // of files received (the manifest not counted)
};

bool Sync(const SyncOptions& options, SyncResult& result, std::string& error);

// The version of the node's current set; 0 when it has none.
std::uint64_t CurrentVersion(const std::string& into);

}  // namespace bundle
