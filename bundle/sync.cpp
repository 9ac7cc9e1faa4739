#include "bundle/sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/descriptor.h"
#include "bundle/folder.h"
#include "bundle/manifest.h"
#include "bundle/signing.h"
#include "platform/files.h"

namespace bundle {

namespace {

struct Url {
    std::string origin;  // http://host:port
    std::string path;    // without a trailing '/'
};

bool ParseUrl(const std::string& text, Url& url, std::string& error) {
    constexpr std::string_view kScheme = "http://";
    if (text.compare(0, kScheme.size(), kScheme) != 0) {
        error = text +
                ": an http:// URL expected (the signature, not the transport, vouches "
                "for the files)";
        return false;
    }
    const std::size_t slash = text.find('/', kScheme.size());
    url.origin = text.substr(0, slash);
    url.path = slash == std::string::npos ? "" : text.substr(slash);
    while (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
    if (url.origin.size() == kScheme.size()) {
        error = text + ": no host";
        return false;
    }
    return true;
}

std::string Describe(const httplib::Result& r, const std::string& what) {
    if (!r) return what + ": " + httplib::to_string(r.error());
    return what + ": HTTP status " + std::to_string(r->status);
}

class Fetcher {
  public:
    Fetcher(const Url& url, int timeoutSeconds) : url_(url), client_(url.origin) {
        client_.set_connection_timeout(timeoutSeconds, 0);
        client_.set_read_timeout(timeoutSeconds, 0);
        client_.set_keep_alive(true);
    }

    // A small document, at most `limit` bytes. With `etag` set it is asked for only if it
    // changed: a 304 sets `unchanged` and leaves `out` empty. `etag` becomes the answer's tag.
    bool Small(const std::string& name, std::size_t limit, std::string& etag, bool& unchanged,
               std::string& out, std::string& error) {
        out.clear();
        unchanged = false;
        httplib::Headers headers;
        if (!etag.empty()) headers.emplace("If-None-Match", etag);
        bool tooLarge = false;
        auto r = client_.Get(url_.path + "/" + name, headers, [&](const char* data, std::size_t n) {
            if (out.size() + n > limit) {
                tooLarge = true;
                return false;
            }
            out.append(data, n);
            return true;
        });
        if (tooLarge) {
            error = url_.origin + url_.path + "/" + name + ": larger than " +
                    std::to_string(limit) + " bytes";
            return false;
        }
        if (r && r->status == 304 && !etag.empty()) {
            unchanged = true;
            out.clear();
            return true;
        }
        if (!r || r->status != 200) {
            error = Describe(r, url_.origin + url_.path + "/" + name);
            return false;
        }
        etag = r->get_header_value("ETag");
        return true;
    }

    // files/<sha256> into `fd`, checked against the entry. What `fd` holds already (a transfer
    // cut short before) is kept and only the rest is asked for, with a range; the digest covers
    // the whole file either way. `received` counts the bytes that came over the network;
    // `cut` tells a transfer that ended early, whose bytes are worth keeping.
    bool File(const FileEntry& f, int fd, std::uint64_t& received, bool& cut, std::string& error) {
        const std::string where =
            f.role + " (" + url_.origin + url_.path + "/files/" + f.sha256 + ")";
        received = 0;
        cut = false;
        std::optional<Sha256> digest(std::in_place);
        std::uint64_t size = 0;
        if (!Resume(f, fd, *digest, size)) {
            error = where + ": the partial copy cannot be read: " + std::strerror(errno);
            return false;
        }
        if (size == f.size) {
            if (digest->HexDigest() == f.sha256) return true;
            digest.emplace();  // a partial copy that is whole and wrong: start again
            size = 0;
            if (::ftruncate(fd, 0) != 0 || !platform::SeekTo(fd, 0)) {
                error = where + ": " + std::strerror(errno);
                return false;
            }
        }
        httplib::Headers headers;
        // No If-Range: the name is the digest, so every server's copy holds the same bytes
        // (any web server's ranges will do), and the digest of the whole finds out otherwise.
        if (size > 0) headers.emplace("Range", "bytes=" + std::to_string(size) + "-");
        bool tooLarge = false, writeFailed = false, badRange = false, accepted = false;
        auto onHead = [&](const httplib::Response& res) {
            if (res.status == 206) {
                const std::string range = res.get_header_value("Content-Range");
                if (range.rfind("bytes " + std::to_string(size) + "-", 0) != 0) {
                    badRange = true;
                    return false;
                }
            } else if (res.status == 200) {
                // The whole file after all: what was held is dropped.
                if (size > 0 && (::ftruncate(fd, 0) != 0 || !platform::SeekTo(fd, 0))) {
                    writeFailed = true;
                    return false;
                }
                digest.emplace();
                size = 0;
            } else {
                return true;  // reported below; the body is not stored
            }
            accepted = true;
            return true;
        };
        auto r = client_.Get(
            url_.path + "/files/" + f.sha256, headers, onHead,
            [&](const char* data, std::size_t n) {
                if (!accepted) return true;
                if (size + n > f.size) {
                    tooLarge = true;
                    return false;
                }
                if (!platform::WriteAll(fd, {reinterpret_cast<const std::uint8_t*>(data), n})) {
                    writeFailed = true;
                    return false;
                }
                digest->Add({data, n});
                size += n;
                received += n;
                return true;
            });
        if (writeFailed) {
            error = where + ": cannot be stored: " + std::strerror(errno);
            return false;
        }
        if (tooLarge) {
            error = where + ": longer than the manifest's " + std::to_string(f.size) + " bytes";
            return false;
        }
        if (badRange) {
            error = where + ": the server answered another range than the one asked for";
            return false;
        }
        if (r && !accepted) {
            error = Describe(r, where);
            return false;
        }
        if (!r || size != f.size) {
            cut = true;
            error = where + ": the transfer was cut short after " + std::to_string(size) + " of " +
                    std::to_string(f.size) + " bytes" +
                    (r ? std::string() : " (" + httplib::to_string(r.error()) + ")");
            return false;
        }
        if (digest->HexDigest() != f.sha256) {
            error = where + ": its SHA-256 differs from the manifest's";
            return false;
        }
        return true;
    }

  private:
    // Reads what `fd` holds into `digest` and leaves the position at its end; a copy longer
    // than the entry is emptied.
    static bool Resume(const FileEntry& f, int fd, Sha256& digest, std::uint64_t& size) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        if (static_cast<std::uint64_t>(st.st_size) > f.size)
            return ::ftruncate(fd, 0) == 0 && platform::SeekTo(fd, 0);
        std::vector<char> buffer(1 << 16);
        while (size < static_cast<std::uint64_t>(st.st_size)) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            digest.Add({buffer.data(), static_cast<std::size_t>(n)});
            size += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    Url url_;
    httplib::Client client_;
};

// The tag of the manifest the node's current set came from, as "VERSION TAG" in DIR: asked
// for again with If-None-Match, so that a node up to date gets a 304 and no manifest. Empty
// when it is not for `version` (a set put back by hand) or unusable.
std::string KnownManifestTag(const std::string& into, std::uint64_t version) {
    std::string text, error;
    if (!ReadWholeFile(into + "/" + std::string(kManifestTagFile), 512, text, error)) return "";
    const std::string prefix = std::to_string(version) + " ";
    if (text.rfind(prefix, 0) != 0 || text.back() != '\n') return "";
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

void KeepManifestTag(const std::string& into, std::uint64_t version, const std::string& tag) {
    const std::string path = into + "/" + std::string(kManifestTagFile);
    // Only a tag that fits in a header line again; otherwise none is kept.
    const bool usable =
        !tag.empty() && tag.size() <= 200 && std::all_of(tag.begin(), tag.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
    if (!usable) {
        ::unlink(path.c_str());
        return;
    }
    const std::string text = std::to_string(version) + " " + tag + "\n";
    platform::WriteFileAtomically(
        path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void Step(const SyncOptions& o, SyncStep step) {
    if (o.onStep) o.onStep(step);
}

// The set DIR/current names ("sets/<version>"), empty when none.
std::string CurrentTarget(const std::string& into) {
    char target[4096];
    const ssize_t n =
        ::readlink((into + "/" + std::string(kCurrentLink)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool CurrentManifest(const std::string& into, Manifest& m) {
    std::string error;
    return !CurrentTarget(into).empty() &&
           ReadManifestFile(
               into + "/" + std::string(kCurrentLink) + "/" + std::string(kManifestFile), m, error);
}

// The file is in DIR/files/ with the entry's content (made there by a sync that checked it;
// checked again, so that a damaged copy is fetched anew rather than linked into a set).
bool HaveFile(const std::string& path, const FileEntry& f) {
    std::string hex, error;
    std::uint64_t size = 0;
    return platform::FileExists(path) && Sha256OfFile(path, hex, size, error) && size == f.size &&
           hex == f.sha256;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Writes DIR/sets/<version>: a temporary folder filled, flushed and renamed.
bool WriteSet(const std::string& into, const Manifest& m, const std::string& manifestText,
              std::string& error) {
    const std::string sets = into + "/" + std::string(kSetsFolder);
    std::string temp = sets + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
    if (!::mkdtemp(temp.data())) {
        error = sets + ": " + std::strerror(errno);
        return false;
    }
    ::chmod(temp.c_str(), 0755);
    const std::string files = into + "/" + std::string(kFilesFolder);
    for (const FileEntry& f : m.files) {
        if (::link((files + "/" + f.sha256).c_str(), (temp + "/" + f.role).c_str()) != 0) {
            error = temp + "/" + f.role + ": " + std::strerror(errno);
            RemoveTree(temp);
            return false;
        }
    }
    const std::string manifestPath = temp + "/" + std::string(kManifestFile);
    base::Descriptor out(platform::CreateNewFile(manifestPath));
    if (!out.valid() ||
        !platform::WriteAll(out.get(), {reinterpret_cast<const std::uint8_t*>(manifestText.data()),
                                        manifestText.size()}) ||
        !platform::FlushFile(out.get()) || !SyncDirectory(temp)) {
        error = manifestPath + ": " + std::strerror(errno);
        RemoveTree(temp);
        return false;
    }
    const std::string target = sets + "/" + std::to_string(m.version);
    RemoveTree(target);  // a set a killed sync wrote but never swapped in
    if (::rename(temp.c_str(), target.c_str()) != 0 || !SyncDirectory(sets)) {
        error = target + ": " + std::strerror(errno);
        RemoveTree(temp);
        return false;
    }
    return true;
}

// Keeps the sets named `keep` ("sets/<version>") and the files they hold.
void RemoveOld(const std::string& into, const std::set<std::string>& keep) {
    const std::string sets = into + "/" + std::string(kSetsFolder);
    std::set<std::string> named;
    std::vector<std::string> gone;
    if (DIR* dir = ::opendir(sets.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (keep.count(std::string(kSetsFolder) + "/" + name)) {
                Manifest m;
                std::string error;
                if (!ReadManifestFile(sets + "/" + name + "/" + std::string(kManifestFile), m,
                                      error))
                    return;  // cannot tell what it needs: remove nothing
                for (const FileEntry& f : m.files) named.insert(f.sha256);
            } else {
                gone.push_back(name);
            }
        }
        ::closedir(dir);
    }
    for (const std::string& name : gone) RemoveTree(sets + "/" + name);
    RemoveUnnamed(into + "/" + std::string(kFilesFolder), named);
}

}  // namespace

std::uint64_t CurrentVersion(const std::string& into) {
    Manifest m;
    return CurrentManifest(into, m) ? m.version : 0;
}

bool Sync(const SyncOptions& o, SyncResult& result, std::string& error) {
    result = SyncResult{};
    Url url;
    if (!ParseUrl(o.url, url, error)) return false;
    std::string publicKey;
    if (!LoadPublicKey(o.publicKeyPath, publicKey, error)) return false;
    const std::string files = o.into + "/" + std::string(kFilesFolder);
    platform::CreateDirectories(files);
    platform::CreateDirectories(o.into + "/" + std::string(kSetsFolder));
    const base::Descriptor lock = platform::LockDirectory(o.into, o.lockWaitMs);
    if (!lock.valid()) {
        error = o.into + ": another sync holds the node's folder";
        return false;
    }
    Step(o, SyncStep::kLocked);

    Manifest current;
    const bool haveCurrent = CurrentManifest(o.into, current);
    result.version = haveCurrent ? current.version : 0;

    Fetcher fetch(url, o.timeoutSeconds);
    std::string text;
    Manifest m;
    std::string tag = haveCurrent ? KnownManifestTag(o.into, current.version) : "";
    bool unchanged = false;
    if (!fetch.Small(std::string(kManifestFile), kMaxManifestSize, tag, unchanged, text, error))
        return false;
    if (unchanged) return true;  // the manifest of the current set: up to date
    if (!ParseManifest(text, m, error)) {
        error = o.url + "/manifest: " + error;
        return false;
    }
    if (!VerifySignature(m.signedText, m.signature, publicKey)) {
        error = o.url + "/manifest: the signature does not match the public key";
        return false;
    }
    if (haveCurrent && m.version < current.version) {
        error = o.url + "/manifest: version " + std::to_string(m.version) +
                " is older than the node's " + std::to_string(current.version) +
                ": refused (an old manifest served again)";
        return false;
    }
    if (haveCurrent && m.version == current.version) {
        if (m.signedText != current.signedText) {
            error = o.url + "/manifest: version " + std::to_string(m.version) +
                    " differs from the node's set of the same version: refused";
            return false;
        }
        KeepManifestTag(o.into, m.version, tag);
        return true;  // up to date
    }
    Step(o, SyncStep::kManifestChecked);

    for (const FileEntry& f : m.files) {
        const std::string path = files + "/" + f.sha256;
        if (HaveFile(path, f)) continue;
        // Received under a name of its own, kept when a transfer is cut short so that the
        // next sync asks for the rest only (removed with the unnamed files once a sync ends).
        const std::string partial = files + "/" + std::string(kPartialPrefix) + f.sha256;
        base::Descriptor out(
            ::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!out.valid()) {
            error = partial + ": " + std::strerror(errno);
            return false;
        }
        std::uint64_t received = 0;
        bool cut = false;
        if (!fetch.File(f, out.get(), received, cut, error)) {
            result.bytesFetched += received;
            if (!cut) ::unlink(partial.c_str());  // damaged or unusable bytes are not kept
            return false;
        }
        if (!platform::FlushFile(out.get()) || ::rename(partial.c_str(), path.c_str()) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        ++result.filesFetched;
        result.bytesFetched += received;
        Step(o, SyncStep::kFileStored);
    }
    if (!SyncDirectory(files)) {
        error = files + ": " + std::strerror(errno);
        return false;
    }

    if (!WriteSet(o.into, m, text, error)) return false;
    Step(o, SyncStep::kSetWritten);

    const std::string previous = CurrentTarget(o.into);
    const std::string target = std::string(kSetsFolder) + "/" + std::to_string(m.version);
    const std::string link = o.into + "/" + std::string(kCurrentLink);
    std::string tempLink;
    {
        // A unique name: made as a file, then replaced by the link under the same name.
        base::Descriptor placeholder(
            platform::CreateUniqueFile(o.into + "/" + std::string(kTemporaryPrefix), tempLink));
        if (!placeholder.valid() || ::unlink(tempLink.c_str()) != 0 ||
            ::symlink(target.c_str(), tempLink.c_str()) != 0) {
            error = o.into + ": the link cannot be made: " + std::strerror(errno);
            return false;
        }
    }
    Step(o, SyncStep::kLinkMade);
    if (::rename(tempLink.c_str(), link.c_str()) != 0) {
        error = link + ": " + std::strerror(errno);
        ::unlink(tempLink.c_str());
        return false;
    }
    SyncDirectory(o.into);
    result.version = m.version;
    result.updated = true;
    KeepManifestTag(o.into, m.version, tag);
    Step(o, SyncStep::kSwapped);

    std::set<std::string> keep = {target};
    if (!previous.empty()) keep.insert(previous);
    RemoveOld(o.into, keep);
    RemoveLeftovers(o.into);  // links of a sync that died before its rename
    return true;
}

}  // namespace bundle
