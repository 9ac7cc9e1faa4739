// The filter's databases, opened read-only and mapped: the four filter databases and the
// DNS resolving database that the policy names. A set is opened whole or not at all, and it
// stays usable for as long as it is held, also after the console has replaced its files
// (a mapping keeps the file it was made from). A file written in place is another matter:
// the mapping shows its new bytes at once, so every file of a set is watched for writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "dbread/dns_hash_reader.h"
#include "dbread/record_reader.h"
#include "filter/published_policy.h"

namespace filter {

// What tells one version of a file from the next: a replaced file has a new inode, one
// written in place another size or modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    bool operator==(const FileIdentity&) const;
    bool SameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};
// False when the file cannot be examined.
bool IdentifyFile(const std::string& path, FileIdentity& identity);

// Whether the files of a set were written since they were opened: an inotify descriptor
// with IN_MODIFY on each open file (a write, a truncation, a copy over it). An event stays
// queued (it is never read), so once a file was written every later look says so. A write
// that happened before some bytes were read has queued its event by the time those reads
// are done: looking after deciding tells whether the decision rests on sound bytes.
class ChangeWatch {
  public:
    // Starts watching; false when the system gives no watch (no inotify, or its limits).
    bool Start();
    // Watches the file open on `fd` (the file itself, whatever its path names by then).
    // When that fails the watch ends as a whole: the set's files are then seen only by
    // their identities.
    void Add(int fd, const std::string& path);
    // Ends the watch, with the reason.
    void Stop(std::string why);
    bool active() const { return fd_.valid(); }
    // Why the watch is not active.
    const std::string& why() const { return why_; }
    // True when a watched file was written (one system call; false when not active).
    bool Changed() const;
    // The paths of the files written, from the queued events; all of them when events were
    // lost. Reads the events, after which Changed() no longer tells: for a set being dropped.
    std::vector<std::string> TakeWrittenPaths();

  private:
    base::Descriptor fd_;
    std::string why_ = "not started";
    std::vector<std::pair<int, std::string>> watched_;  // watch descriptor, path
};

// A regular file mapped read-only (an empty file maps to no bytes).
//
// A file is meant to be replaced by rename, never rewritten in place; one that is cut short
// in place would make a read of its lost pages fault (SIGBUS). Every mapping is therefore
// watched: such a fault puts a page of zeros in place, so that the read goes on (the readers
// take any bytes), and counts in MappingFaults(), so that the caller throws away what it
// decided from those bytes and drops the set (as for any write in place: see ChangeWatch).
class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Maps the file; with `watch` active, the file is watched before any byte is read.
    bool Open(const std::string& path, std::string& error, ChangeWatch* watch = nullptr);
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // The file as it was when it was opened.
    const FileIdentity& identity() const { return identity_; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    FileIdentity identity_;
};

// Faults on watched mappings since the process started.
std::uint64_t MappingFaults();

// How a database stores path keys: lower-case text, or running CRC-32 values per segment.
enum class KeyForm { kText, kSegments };
// Whether a database restricts (its entries block) or approves (its entries allow).
enum class Sense { kRestricting, kApproving };

// The key form of a database, told by the path item of its sentinel (address
// 255.255.255.255, key "TEST"); `fallback` when the sentinel is missing or unlike both.
KeyForm DetectKeyForm(const dbread::DatabaseImage& image, KeyForm fallback);

struct OpenDatabase {
    std::string path;
    MappedFile file;
    dbread::DatabaseImage image;
    KeyForm keyForm = KeyForm::kText;
    Sense sense = Sense::kRestricting;
};

struct DatabaseSet {
    OpenDatabase restricted;  // VeldaNOT.BIN
    OpenDatabase approved;    // VeldaYES.BIN
    OpenDatabase noneNot;     // NoneNOT.BIN: the administrator's restrictions
    OpenDatabase noneYes;     // NoneYES.BIN: the administrator's approvals
    std::string dnsPath;
    MappedFile dnsFile;
    dbread::DnsHashImage dns;
    std::time_t opened = 0;
    ChangeWatch watch;  // when not active, written files are seen only by their identities
};

// How the files of a set are watched for writes in place.
enum class Watching {
    kNotify,     // inotify, and the identities at each look
    kLooksOnly,  // the identities at each look alone (what is left without inotify)
};

// Opens every file the policy names; false with the reason (and `set` untouched) when one
// is missing, unreadable or not a usable database.
bool OpenDatabaseSet(const PublishedPolicy& policy, DatabaseSet& set, std::string& error,
                     Watching watching = Watching::kNotify);

// How the files the policy names stand against the set opened from them.
enum class SetState {
    kCurrent,         // every file is the one the set was opened from, unwritten
    kReplaced,        // a path names another file (or none): the console's way
    kChangedInPlace,  // a file of the set was written: the set's bytes cannot be trusted
};
SetState ExamineSet(const DatabaseSet& set, const PublishedPolicy& policy);
// The paths of the set's files with their identities when opened.
std::vector<std::pair<std::string, FileIdentity>> SetFiles(const DatabaseSet& set);

}  // namespace filter
