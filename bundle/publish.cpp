/*
 * Publishes one bundle under the folder's lock. It stores the policy snapshot and each database it
 * names by digest, then re-reads the policy and the databases' file identities to prove that
 * nothing moved meanwhile. Then it signs a manifest and writes it first into history/ and then as
 * the current manifest. When the file entries equal those of the current manifest, no manifest is
 * written and the old version is returned. Afterwards RemoveOld trims history/ to the newest
 * `keep` manifests and removes stored files that none of them names, with temporary leftovers.
 */
#include "bundle/publish.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

#include "bundle/folder.h"
#include "bundle/manifest.h"
#include "bundle/signing.h"
#include "bundle/snapshot.h"
#include "platform/files.h"

namespace bundle {

namespace {

// The policy value that names the database of each role.
constexpr int kLockWaitMs = 30000;

// What tells one content of a path from the next: a rebuild puts new databases in place by
// renaming them (a new inode), and any write in place moves the modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // These defaults are what a path that cannot be stat'd gets.
    off_t size = -1;
    std::int64_t modifiedNs = -1;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // Nanosecond modification time, so two writes within one second still differ.
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string HistoryName(std::uint64_t version) {
    std::string digits = std::to_string(version);
    // Zero-padded to 20 digits, the width of the largest uint64, so names sort as the numbers do:
    // 42 becomes 00000000000000000042.
    return std::string(20 - std::min<std::size_t>(20, digits.size()), '0') + digits;
}

// The versions in history/, newest first.
std::vector<std::uint64_t> HistoryVersions(const std::string& folder) {
    std::vector<std::uint64_t> versions;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // Only 20-digit names count, which skips ".", ".." and temporary files.
            if (name.size() == 20 && std::all_of(name.begin(), name.end(), ::isdigit))
                versions.push_back(std::stoull(name));
        }
        ::closedir(dir);
    }
    std::sort(versions.rbegin(), versions.rend());
    return versions;
}

// Keeps the newest `keep` manifests of history/ and the files they name. A manifest that
// cannot be read stops the cleanup: nothing it might name is removed.
void RemoveOld(const std::string& into, int keep) {
    const std::string history = into + "/" + std::string(kHistoryFolder);
    const std::vector<std::uint64_t> versions = HistoryVersions(history);
    std::set<std::string> named;
    for (std::size_t i = 0; i < versions.size() && i < static_cast<std::size_t>(keep); ++i) {
        Manifest m;
        std::string error;
        // Returning before anything is removed keeps every file an unreadable manifest might name.
        if (!ReadManifestFile(history + "/" + HistoryName(versions[i]), m, error)) return;
        for (const FileEntry& f : m.files) named.insert(f.sha256);
    }
    for (std::size_t i = static_cast<std::size_t>(keep); i < versions.size(); ++i)
        platform::RemoveFile(history + "/" + HistoryName(versions[i]));
    // Temporary copies in files/ are named by no manifest, so they are removed here too.
    RemoveUnnamed(into + "/" + std::string(kFilesFolder), named);
    RemoveLeftovers(history);
    RemoveLeftovers(into);
}

}  // namespace

bool Publish(const PublishOptions& o, PublishResult& result, std::string& error) {
    result = PublishResult{};
    if (o.keep < 1) {
        error = "at least one manifest must be kept";
        return false;
    }
    const std::string files = o.into + "/" + std::string(kFilesFolder);
    const std::string history = o.into + "/" + std::string(kHistoryFolder);
    // The folders are made before the lock; LockDirectory waits up to 30 seconds for another
    // publisher.
    platform::CreateDirectories(files);
    platform::CreateDirectories(history);
    const base::Descriptor lock = platform::LockDirectory(o.into, kLockWaitMs);
    if (!lock.valid()) {
        error = o.into + ": another publication holds the folder";
        return false;
    }
    SecretKey key;
    if (!LoadSecretKey(o.keyPath, key, error)) return false;

    PolicySnapshot before;
    if (!ReadPolicySnapshot(o.store, before, error)) return false;
    // Listed before anything is stored, so filesAdded counts the digests this run puts into
    // files/.
    const std::set<std::string> present = [&] {
        std::set<std::string> s;
        if (DIR* dir = ::opendir(files.c_str())) {
            while (const dirent* e = ::readdir(dir)) s.insert(e->d_name);
            ::closedir(dir);
        }
        return s;
    }();
    Manifest m;
    FileEntry policy{std::string(kPolicyRole), 0, {}};
    if (!StoreDataByDigest(SnapshotText(before), files, policy, error)) return false;
    m.files.push_back(policy);
    std::vector<std::pair<std::string, FileIdentity>> sources;
    for (const auto& [role, id] : kDatabaseRoles) {
        const auto it = before.policy.find(std::string(dbread::PolicyValueOf(id).name));
        // A database the policy does not name, or names with an empty path, is left out of the
        // bundle.
        if (it == before.policy.end() || it->second.empty()) continue;
        // The identity is taken before the copy, so a rebuild during it shows in the check below.
        sources.emplace_back(it->second, IdentityOf(it->second));
        FileEntry entry{std::string(role), 0, {}};
        if (!StoreFileByDigest(it->second, files, entry, error)) return false;
        m.files.push_back(entry);
    }
    for (const FileEntry& f : m.files)
        if (!present.count(f.sha256)) ++result.filesAdded;
    // The databases belong to the policy read before them only if no rebuild or publication
    // came between.
    PolicySnapshot after;
    // Files stored before a failed check stay in files/ until a later RemoveOld removes them as
    // unnamed.
    if (!ReadPolicySnapshot(o.store, after, error)) return false;
    bool same = after == before;
    for (const auto& [path, identity] : sources) same = same && IdentityOf(path) == identity;
    if (!same) {
        error = "the console changed its policy or databases while they were published; try again";
        return false;
    }
    // The new names are flushed before any manifest that lists them is written.
    SyncDirectory(files);

    const std::string current = o.into + "/" + std::string(kManifestFile);
    Manifest previous;
    std::string previousError;
    if (platform::FileExists(current)) {
        if (!ReadManifestFile(current, previous, previousError)) {
            error = previousError;
            return false;
        }
        // Only roles, sizes and digests are compared, not version or time, so republishing the
        // same content keeps the current version and skips the pruning.
        if (previous.files == m.files) {
            result.version = previous.version;
            result.unchanged = true;
            return true;
        }
    }
    const std::vector<std::uint64_t> versions = HistoryVersions(history);
    // One above both the current manifest and the newest history entry: with current 41 and
    // history up to 43, the new version is 44; with neither, it is 1.
    m.version = std::max(previous.version, versions.empty() ? 0 : versions.front()) + 1;
    m.time = o.now ? o.now : std::time(nullptr);
    const std::string body = ManifestBody(m);
    const std::string text = ManifestText(body, key.Sign(body));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    // The history copy comes first, so a current manifest written here has its copy for RemoveOld
    // to read.
    if (!platform::WriteFileAtomically(history + "/" + HistoryName(m.version), bytes) ||
        !platform::WriteFileAtomically(current, bytes)) {
        error = o.into + ": the manifest cannot be written";
        return false;
    }
    platform::SyncDirectoryOf(current);
    result.version = m.version;
    // Runs after the new manifest is in place, so its files are among those kept.
    RemoveOld(o.into, o.keep);
    return true;
}

}  // namespace bundle
