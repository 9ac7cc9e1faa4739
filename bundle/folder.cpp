/*
 * Moves bytes between the bundle folder and memory or other files. ReadWholeFile caps what it
 * reads, and ReadManifestFile parses the result. The two Store functions put content under its
 * lowercase SHA-256 hex name and skip all work when that name exists already, which is why an
 * unchanged file costs nothing on a later publication. StoreFileByDigest writes through a
 * temporary name holding kTemporaryPrefix and renames it only after a second digest matches the
 * first, so an interrupted copy leaves only a leftover that RemoveLeftovers deletes.
 */
#include "bundle/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/descriptor.h"
#include "bundle/signing.h"
#include "platform/files.h"

namespace bundle {

bool ReadWholeFile(const std::string& path, std::size_t limit, std::string& out,
                   std::string& error) {
    base::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so a file of exactly `limit` bytes is accepted and one more
        // byte fails: with 65536, a 65537-byte file is refused when its last chunk arrives.
        if (out.size() > limit) {
            error = path + ": larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
}

bool ReadManifestFile(const std::string& path, Manifest& out, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, kMaxManifestSize, text, error)) return false;
    if (!ParseManifest(text, out, error)) {
        // Read errors already begin with the path; parse errors do not, so the path is prefixed
        // here.
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool StoreFileByDigest(const std::string& source, const std::string& folder, FileEntry& entry,
                       std::string& error) {
    // First pass: the digest and size choose the target name and are kept to check the copy
    // against.
    if (!Sha256OfFile(source, entry.sha256, entry.size, error)) return false;
    const std::string target = folder + "/" + entry.sha256;
    // Content with this digest is stored already; the entry still gets its digest and size.
    if (platform::FileExists(target)) return true;

    base::Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    std::string temp;
    base::Descriptor out(
        platform::CreateUniqueFile(folder + "/" + std::string(kTemporaryPrefix), temp));
    if (!in.valid() || !out.valid()) {
        // Names whichever side failed to open: the source, or else the folder.
        error = (in.valid() ? folder : source) + ": " + std::strerror(errno);
        return false;
    }
    Sha256 digest;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const long n = platform::ReadSome(in.get(), buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        const std::span<const std::uint8_t> part(buffer.data(), static_cast<std::size_t>(n));
        digest.Add({reinterpret_cast<const char*>(part.data()), part.size()});
        size += part.size();
        if (!platform::WriteAll(out.get(), part)) {
            ok = false;
            break;
        }
    }
    if (!ok || !platform::FlushFile(out.get())) {
        error = source + ": cannot be copied into " + folder + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The copy was hashed as it was written; a digest or size unlike the first pass means the
    // source changed between the two reads, so the copy would not match its name.
    if (digest.HexDigest() != entry.sha256 || size != entry.size) {
        error = source + ": changed while it was published; try again";
        ::unlink(temp.c_str());
        return false;
    }
    // Renamed only after the flush, so the digest name appears only with its whole content.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = target + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool StoreDataByDigest(std::string_view data, const std::string& folder, FileEntry& entry,
                       std::string& error) {
    // The data is in memory, so one digest is enough and no change-while-read check is needed.
    entry.sha256 = Sha256Hex(data);
    entry.size = data.size();
    const std::string target = folder + "/" + entry.sha256;
    if (platform::FileExists(target)) return true;
    if (!platform::WriteFileAtomically(
            target, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()})) {
        error = target + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SyncDirectory(const std::string& directory) {
    base::Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::fsync(dir.get()) == 0;
}

namespace {

// Unlinks the entries of `folder` that `gone` picks (directories are left: unlink fails).
template <typename Pick>
void UnlinkWhere(const std::string& folder, Pick gone) {
    // Names are collected first and unlinked only after closedir, so the directory is not changed
    // while readdir walks it.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && gone(name)) names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) ::unlink((folder + "/" + name).c_str());
}

}  // namespace

void RemoveUnnamed(const std::string& folder, const std::set<std::string>& keep) {
    UnlinkWhere(folder, [&](const std::string& name) { return !keep.count(name); });
}

void RemoveLeftovers(const std::string& folder) {
    UnlinkWhere(folder, [](const std::string& name) {
        // The prefix may appear anywhere in the name, not only at its start.
        return name.find(kTemporaryPrefix) != std::string::npos;
    });
}

}  // namespace bundle
