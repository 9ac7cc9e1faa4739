#include "listimport/list_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "base/ascii.h"
#include "base/descriptor.h"
#include "base/inet.h"
#include "dbread/canonical.h"
#include "dbread/list_file.h"
#include "dbread/scramble.h"
#include "dbread/text.h"
#include "platform/files.h"

namespace listimport {
namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxName = 63;  // what DNSHASH.DAT keeps of a name
constexpr std::size_t kMaxAddressEntries = 98304;
constexpr std::size_t kMaxReports = 20;
constexpr int kLevel = 3;

// The sources are read in pieces of whole lines, on up to kMaxThreads threads at once.
constexpr std::size_t kChunkBytes = 1 << 20;
constexpr unsigned kMaxThreads = 4;
// The names go to a temporary file in partitions by name range (chosen from samples of the
// sources), each partition about kPartitionSourceBytes of source; a partition is then sorted
// on its own. Memory holds a few partitions and buffers, never the whole list of names.
constexpr std::uint64_t kPartitionSourceBytes = 2 << 20;
constexpr std::size_t kMaxPartitions = 256;
constexpr std::size_t kPartitionBuffer = 32 << 10;
constexpr std::uint64_t kSampleWindows = 1024;
constexpr std::size_t kSampleWindowBytes = 1024;

constexpr std::string_view kDefaultMap =
    R"(# The category map that ships with veldana-list import: which bits of the console's
# lists a blocklist category sets. NAME restricted|approved BIT; lines of one name add up.
# Restricted list bits: 0 Violence / Profanity, 1 Partial Nudity, 2 Full Nudity,
# 3 Sexual Acts, 4 Gross Depictions, 5 Intolerance, 6 Satanic or Cult, 7 Drugs / Drug
# Culture, 8 Militant / Extremist, 9 Sex Education, 10 Questionable / Illegal & Gambling,
# 11 Alcohol & Tobacco, 12 Sports & Entertainment, 13 Reserved 3, 14 Reserved 2,
# 15 Search Engines.
adult            restricted 2
adult            restricted 3
porn             restricted 3
pornography      restricted 3
sexual           restricted 3
mixed_adult      restricted 1
lingerie         restricted 1
nudity           restricted 2
sex_education    restricted 9
sexual_education restricted 9
violence         restricted 0
aggressive       restricted 0
agressif         restricted 0
gore             restricted 4
shock            restricted 4
hate             restricted 5
racism           restricted 5
intolerance      restricted 5
sect             restricted 6
cult             restricted 6
occult           restricted 6
drugs            restricted 7
drug             restricted 7
weapons          restricted 8
extremism        restricted 8
militant         restricted 8
terrorism        restricted 8
gambling         restricted 10
hacking          restricted 10
phishing         restricted 10
malware          restricted 10
warez            restricted 10
piracy           restricted 10
fraud            restricted 10
illegal          restricted 10
proxy            restricted 10
redirector       restricted 10
cryptojacking    restricted 10
alcohol          restricted 11
tobacco          restricted 11
games            restricted 12
sports           restricted 12
entertainment    restricted 12
search_engines   restricted 15
searchengines    restricted 15
# Approved list bits: 0 Games & Toys, 1 Art, Books & Music, 2 Movies & TV, 3 Outdoors &
# Sports, 4 Oceans & Space, 5 Pets, Animals & Dinos, 6 Other Interesting Stuff, 7 Vacations
# & Travel, 8 Puzzles & Hobbies, 9 School Work, 10 Volunteer & Help, 11 Open-2, 12 Open-1,
# 13 Reference Material, 14 Schools on the Net, 15 Parents & Teachers.
kids             approved 0
games            approved 0
toys             approved 0
arts             approved 1
books            approved 1
music            approved 1
movies           approved 2
tv               approved 2
outdoors         approved 3
sports           approved 3
science          approved 4
space            approved 4
pets             approved 5
animals          approved 5
travel           approved 7
hobbies          approved 8
education        approved 9
school_work      approved 9
volunteer        approved 10
charity          approved 10
reference        approved 13
encyclopedia     approved 13
schools          approved 14
parents          approved 15
teachers         approved 15
)";

// Why an entry was left out; the summary's texts.
enum Reason : std::size_t {
    kNotAHost,
    kLongLine,
    kLongName,
    kLongPath,
    kQueryOnly,
    kUnmapped,
    kHostPathsFull,
    kListFull,
    kIndexFull,
    kReasonCount,
};
constexpr std::array<std::string_view, kReasonCount> kReasonText = {
    "not a host name",
    "line over 4096 bytes",
    "name over the 63 bytes DNSHASH.DAT keeps",
    "path over the 252 bytes of a path key",
    "a URL that differs from its site only by a query",
    "category not in the category map",
    "a host's paths fill at most one list record (64 KB)",
    "the list file holds at most 1 MB",
    "the address index holds at most 98304 entries",
};

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

void Or(CategoryBits& into, const CategoryBits& bits) {
    into.restricted |= bits.restricted;
    into.approved |= bits.approved;
}
bool Any(const CategoryBits& bits) {
    return bits.restricted != 0 || bits.approved != 0;
}
// The pair of bits as one number, in the order values are given out.
std::uint32_t PairOf(const CategoryBits& bits) {
    return static_cast<std::uint32_t>(bits.restricted) << 16 | bits.approved;
}
CategoryBits BitsOf(std::uint32_t pair) {
    return {static_cast<std::uint16_t>(pair >> 16), static_cast<std::uint16_t>(pair & 0xFFFF)};
}
std::uint16_t Side(const CategoryBits& bits, ListSide side) {
    return side == ListSide::kRestricted ? bits.restricted : bits.approved;
}

bool Kept(NameVerdict v) {
    return v == NameVerdict::kHost || v == NameVerdict::kAddress;
}

bool HostsFileName(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "localhost",     "localhost.localdomain", "local",        "broadcasthost",
        "ip6-localhost", "ip6-loopback",          "ip6-localnet", "ip6-mcastprefix",
        "ip6-allnodes",  "ip6-allrouters",        "ip6-allhosts"};
    if (name.empty() || (name[0] != 'l' && name[0] != 'b' && name[0] != 'i')) return false;
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A name as the import keeps it (see NormaliseName); `name` views `host.text`.
NameVerdict Normalise(std::string_view raw, dbread::CanonicalHost& host, std::string& error,
                      std::string_view& name) {
    std::string_view s = Trim(raw);
    if (s.size() >= 2 && s[0] == '*' && s[1] == '.') s.remove_prefix(2);
    if (s.empty() || !dbread::CanonicalizeHost(s, host, error)) return NameVerdict::kNotAHostName;
    name = host.text;
    if (host.kind == dbread::HostKind::kIPv4)
        return host.address == 0 ? NameVerdict::kSkipped : NameVerdict::kAddress;
    if (host.kind != dbread::HostKind::kName) return NameVerdict::kNotAHostName;
    if (name.size() > 4 && name.substr(0, 4) == "www.") name.remove_prefix(4);
    if (HostsFileName(name)) return NameVerdict::kSkipped;
    return name.size() > kMaxName ? NameVerdict::kTooLong : NameVerdict::kHost;
}

// One name of a line as LineReader gives it; the views last until its next line.
struct ParsedName {
    NameVerdict verdict = NameVerdict::kNotAHostName;
    std::string_view name;
    std::uint32_t address = 0;
    std::string_view path;  // canonical, without its leading '/'; empty: the whole site
};

// Reads the lines of the source formats; keeps its scratch space from line to line.
class LineReader {
  public:
    // Calls take(const ParsedName&) for every name of the line.
    template <class Take>
    void Read(std::string_view line, LineKind kind, Take&& take) {
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty() || line.front() == '!' || line.front() == '[') return;
        if (line.find(' ') == std::string_view::npos && line.find('\t') == std::string_view::npos &&
            line.find('\r') == std::string_view::npos)
            return take(One(line, kind));  // most lines: one word
        const std::vector<std::string_view> words = dbread::SplitWords(line);
        // A hosts file: an address, then the names that stand for it.
        if (!HostsFileAddress(words[0])) return take(ParsedName{});
        for (std::size_t i = 1; i < words.size(); ++i) take(One(words[i], kind));
    }

  private:
    bool HostsFileAddress(std::string_view word) {
        std::uint32_t address = 0;
        if (base::ParseDottedAddress(word, address)) return true;
        if (word.find(':') == std::string_view::npos) return false;
        word = word.substr(0, word.find('%'));  // fe80::1%lo0
        return dbread::CanonicalizeHost("[" + std::string(word) + "]", host_, error_);
    }

    ParsedName One(std::string_view word, LineKind kind) {
        if (word.size() > 2 && word.substr(0, 2) == "||") {  // adblock style: ||name^
            word.remove_prefix(2);
            if (!word.empty() && word.back() == '^') word.remove_suffix(1);
        }
        std::string_view rawPath;
        bool hasPath = false;
        if (kind == LineKind::kUrls) {
            if (const std::size_t scheme = word.find("://"); scheme != std::string_view::npos)
                word.remove_prefix(scheme + 3);
            if (const std::size_t slash = word.find('/'); slash != std::string_view::npos) {
                rawPath = word.substr(slash);
                hasPath = true;
                word = word.substr(0, slash);
            }
            if (const std::size_t colon = word.find(':'); colon != std::string_view::npos)
                word = word.substr(0, colon);
        }
        ParsedName p;
        p.verdict = Normalise(word, host_, error_, p.name);
        p.address = host_.address;
        if (!Kept(p.verdict) || !hasPath) return p;
        // The filter compares canonical paths; the key drops the leading '/'.
        path_ = dbread::CanonicalizePath(rawPath);
        p.path = std::string_view(path_).substr(1);
        // Queries are not compared: "host/?page=1" would list the whole site.
        if (p.path.empty() && rawPath.find_first_of("?#") != std::string_view::npos &&
            rawPath.find_first_of("?#") + 1 < rawPath.size())
            p.verdict = NameVerdict::kQueryOnly;
        if (!p.path.empty() &&
            dbread::PathKeyForLevel(kLevel, p.path).size() > dbread::kMaxListItemKey)
            p.verdict = NameVerdict::kPathTooLong;
        return p;
    }

    dbread::CanonicalHost host_;
    std::string error_, path_;
};

// ---- The sources ----

struct SourceFile {
    std::string path;
    std::size_t category = 0;  // index into the import's category names
    LineKind kind = LineKind::kDomains;
    std::uint64_t size = 0;
};

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
               ? static_cast<std::uint64_t>(st.st_size)
               : 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The category folders of a tree, sorted.
std::vector<std::string> Categories(const std::string& tree) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(tree.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (IsDirectory(tree + "/" + name)) out.push_back(name);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// Reads `size` bytes at `offset`; the bytes read.
std::size_t ReadAt(int fd, std::uint64_t offset, char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// What was counted of one category's entries.
struct Tally {
    std::size_t read = 0, kept = 0;
    std::array<std::size_t, kReasonCount> leftOut{};
    void Add(const Tally& o) {
        read += o.read;
        kept += o.kept;
        for (std::size_t r = 0; r < kReasonCount; ++r) leftOut[r] += o.leftOut[r];
    }
};

// What the reading of one piece of a file found.
struct ChunkResult {
    std::size_t file = 0;
    std::size_t lines = 0;
    Tally tally;
    std::string fileReport;  // about the file itself (cannot read, read error)
    std::vector<std::pair<std::size_t, std::string_view>> reports;  // line in the piece, what
    std::size_t moreReports = 0;                                    // past kMaxReports
};

// Whole lines of a source, read at once.
struct Piece {
    std::unique_ptr<char[]> bytes =
        std::make_unique_for_overwrite<char[]>(kMaxLine + 1 + kChunkBytes);
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

// Hands out the sources in pieces of whole lines, one file after another, to the reading
// threads. A line over kMaxLine is cut to kMaxLine + 1 bytes (still too long) and its rest
// dropped, so no piece holds more than the lines of kChunkBytes.
class SourceReader {
  public:
    SourceReader(const std::vector<SourceFile>& files, std::uint64_t total,
                 const std::function<void(std::uint64_t, std::uint64_t)>& progress)
        : files_(files), total_(total), progress_(progress), opened_(files.size(), false) {}

    // The next piece, with its file and the result to fill; false at the end.
    bool Next(Piece& piece, const SourceFile*& file, ChunkResult*& result) {
        std::lock_guard lock(mutex_);
        for (;;) {
            if (!fd_.valid()) {
                if (next_ >= files_.size()) return false;
                current_ = next_++;
                const int fd = ::open(files_[current_].path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    results_.push_back({current_,
                                        0,
                                        {},
                                        std::string("cannot read: ") + std::strerror(errno),
                                        {},
                                        0});
                    continue;
                }
                fd_.reset(fd);
                opened_[current_] = true;
                carry_.clear();
                skipping_ = false;
            }
            char* const bytes = piece.bytes.get();
            const std::size_t had = carry_.size();
            std::memcpy(bytes, carry_.data(), had);
            carry_.clear();
            ssize_t n = 0;
            do {
                n = ::read(fd_.get(), bytes + had, kChunkBytes);
            } while (n < 0 && errno == EINTR);
            std::string readError;
            if (n < 0) readError = std::string("read error: ") + std::strerror(errno);
            piece.size = had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
            if (n > 0) {
                done_ += static_cast<std::uint64_t>(n);
                if (progress_ && done_ - told_ >= (1u << 20)) {
                    told_ = done_;
                    progress_(done_, total_);
                }
            }
            if (skipping_ && n > 0) {  // the rest of a line over kMaxLine
                const std::size_t nl = piece.view().find('\n', had);
                if (nl == std::string_view::npos) {
                    carry_.assign(bytes, had);
                    continue;
                }
                std::memmove(bytes + had, bytes + nl, piece.size - nl);
                piece.size -= nl - had;
                skipping_ = false;
            }
            file = &files_[current_];
            if (n <= 0) {  // the end of the file: what is left is its last line
                fd_.reset();
                if (!readError.empty()) results_.push_back({current_, 0, {}, readError, {}, 0});
                if (piece.size == 0) continue;
                results_.push_back({current_, 0, {}, {}, {}, 0});
                result = &results_.back();
                return true;
            }
            const std::size_t last = piece.view().rfind('\n');
            if (last == std::string_view::npos) {  // no whole line yet
                if (piece.size > kMaxLine) {
                    piece.size = kMaxLine + 1;
                    skipping_ = true;
                }
                carry_.assign(bytes, piece.size);
                continue;
            }
            carry_.assign(bytes + last + 1, std::min(piece.size - last - 1, kMaxLine + 1));
            if (piece.size - last - 1 > kMaxLine) skipping_ = true;
            piece.size = last + 1;
            results_.push_back({current_, 0, {}, {}, {}, 0});
            result = &results_.back();
            return true;
        }
    }

    // After the reading: the pieces' results in file and line order.
    const std::deque<ChunkResult>& results() const { return results_; }
    // Whether the file could be opened.
    bool opened(std::size_t file) const { return opened_[file]; }

  private:
    std::mutex mutex_;
    const std::vector<SourceFile>& files_;
    const std::uint64_t total_;
    const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
    std::vector<bool> opened_;
    std::size_t next_ = 0, current_ = 0;
    base::Descriptor fd_;
    std::string carry_;
    bool skipping_ = false;
    std::uint64_t done_ = 0, told_ = 0;
    std::deque<ChunkResult> results_;  // its elements stay where they are as it grows
};

// ---- Names by partition, through a temporary file ----

// A written stretch of the temporary file.
struct Block {
    std::uint64_t offset = 0;
    std::size_t size = 0;
};

// Bytes read from the temporary file: a buffer that grows without clearing what it adds.
class Bytes {
  public:
    char* data() { return bytes_.get(); }
    std::string_view view() const { return {bytes_.get(), size_}; }
    std::size_t size() const { return size_; }
    void Resize(std::size_t size) {
        if (size > capacity_) {
            const std::size_t capacity = std::max(size, capacity_ * 2);
            auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_) std::memcpy(bytes.get(), bytes_.get(), size_);
            bytes_ = std::move(bytes);
            capacity_ = capacity;
        }
        size_ = size;
    }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0, capacity_ = 0;
};

// A file of the import's own beside the output (never linked into the folder where the
// system allows it), written by several threads at once.
class SpillFile {
  public:
    bool Open(const std::string& dir, std::string& error) {
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string path;
            fd = platform::CreateUniqueFile(dir + "/.import-", path,
                                            platform::FileAccess::kOwnerOnly);
            if (fd >= 0) ::unlink(path.c_str());
        }
        if (fd < 0) {
            error = dir + ": no temporary file can be made there: " + std::strerror(errno);
            return false;
        }
        file_.reset(fd);
        return true;
    }
    bool Write(std::string_view data, Block& block) {
        block.size = data.size();
        block.offset = end_.fetch_add(data.size());
        return platform::WriteAllAt(
            file_.get(), static_cast<std::int64_t>(block.offset),
            {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    }
    // Appends the block's bytes to `out`.
    bool Read(const Block& block, Bytes& out) const {
        const std::size_t at = out.size();
        out.Resize(at + block.size);
        return ReadAt(file_.get(), block.offset, out.data() + at, block.size) == block.size;
    }

    int fd() const { return file_.get(); }

  private:
    base::Descriptor file_;
    std::atomic<std::uint64_t> end_{0};
};

// A name with its bits as the temporary file holds them: its length, restricted and approved
// bits (16 bits each, low byte first), the name.
constexpr std::size_t kRecordHead = 5;

void PutBits(char* at, const CategoryBits& bits) {
    at[0] = static_cast<char>(bits.restricted);
    at[1] = static_cast<char>(bits.restricted >> 8);
    at[2] = static_cast<char>(bits.approved);
    at[3] = static_cast<char>(bits.approved >> 8);
}
CategoryBits GetBits(const char* at) {
    auto u16 = [at](int i) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(at[i]) |
                                          static_cast<std::uint8_t>(at[i + 1]) << 8);
    };
    return {u16(0), u16(2)};
}

void AppendRecord(std::string& out, std::string_view name, const CategoryBits& bits) {
    char head[kRecordHead];
    head[0] = static_cast<char>(name.size());
    PutBits(head + 1, bits);
    out.append(head, kRecordHead);
    out.append(name);
}
std::string_view RecordName(std::string_view data, std::size_t at) {
    return {data.data() + at + kRecordHead, static_cast<std::uint8_t>(data[at])};
}
CategoryBits RecordBits(std::string_view data, std::size_t at) {
    return GetBits(data.data() + at + 1);
}

// The first 8 bytes of a name as a number that orders as the names do (names hold no 0).
std::uint64_t Prefix(std::string_view s) {
    if (s.size() >= 8) {
        std::uint64_t v;
        std::memcpy(&v, s.data(), 8);
        return __builtin_bswap64(v);
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(s[i])) << (56 - 8 * i);
    return v;
}
std::string_view Tail(std::string_view s) {
    return s.size() > 8 ? std::string_view(s.data() + 8, s.size() - 8) : std::string_view();
}
bool Less(std::uint64_t pa, std::string_view a, std::uint64_t pb, std::string_view b) {
    return pa != pb ? pa < pb : Tail(a) < Tail(b);
}

// Name ranges: partition p holds the names from splitter p - 1 up to splitter p.
class Partitions {
  public:
    void Choose(std::vector<std::string> samples, std::size_t count) {
        std::sort(samples.begin(), samples.end());
        for (std::size_t k = 1; k < count && !samples.empty(); ++k) {
            const std::string& s = samples[k * samples.size() / count];
            if (splitters_.empty() || s != splitters_.back()) splitters_.push_back(s);
        }
        for (const std::string& s : splitters_) prefixes_.push_back(Prefix(s));
    }
    std::size_t size() const { return splitters_.size() + 1; }
    std::size_t Of(std::string_view name) const {
        const std::uint64_t prefix = Prefix(name);
        std::size_t lo = 0, hi = splitters_.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (Less(prefix, name, prefixes_[mid], splitters_[mid])) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    }

  private:
    std::vector<std::string> splitters_;
    std::vector<std::uint64_t> prefixes_;
};

// Names from windows spread over the sources, as many from each file as its share of the
// bytes: the spread of names that the partitions follow.
std::vector<std::string> SampleNames(const std::vector<SourceFile>& files, std::uint64_t total) {
    std::vector<std::string> samples;
    LineReader reader;
    std::string window(kSampleWindowBytes, '\0');
    for (const SourceFile& f : files) {
        if (f.size == 0 || total == 0) continue;
        const std::uint64_t windows = std::max<std::uint64_t>(1, f.size * kSampleWindows / total);
        base::Descriptor fd(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) continue;
        for (std::uint64_t w = 0; w < windows; ++w) {
            const std::uint64_t offset = f.size * w / windows;
            std::string_view data(window.data(),
                                  ReadAt(fd.get(), offset, window.data(), window.size()));
            if (offset > 0) {  // from the first whole line
                const std::size_t nl = data.find('\n');
                data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
            }
            if (offset + window.size() < f.size) data = data.substr(0, data.rfind('\n') + 1);
            while (!data.empty()) {
                const std::size_t nl = data.find('\n');
                reader.Read(data.substr(0, nl), f.kind, [&](const ParsedName& p) {
                    if (p.verdict == NameVerdict::kHost && p.path.empty())
                        samples.emplace_back(p.name);
                });
                data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
            }
        }
    }
    return samples;
}

// ---- Addresses and hosts with paths ----

// Entries by category: how many of each category gave it (most have one category).
class EntryCounts {
  public:
    void Add(std::size_t category, std::size_t n = 1) {
        for (auto& [c, count] : counts_)
            if (c == category) {
                count += n;
                return;
            }
        counts_.push_back({category, n});
    }
    auto begin() const { return counts_.begin(); }
    auto end() const { return counts_.end(); }

  private:
    std::vector<std::pair<std::size_t, std::size_t>> counts_;
};

struct AddressSource {
    CategoryBits bits;
    EntryCounts entries;
};

struct PathSource {
    CategoryBits bits;
    EntryCounts entries;
    bool kept = true;  // false: its host's list record has no room for it
};
using HostPaths = std::map<std::string, PathSource, std::less<>>;

void Merge(EntryCounts& into, const EntryCounts& from) {
    for (const auto& [category, n] : from) into.Add(category, n);
}

// A host (or an IPv4 address) with paths: one list record of its own.
struct PathHost {
    std::string name;
    bool isAddress = false;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    CategoryBits whole;          // the site's own listing
    AddressSource wholeAddress;  // for an address: its own entries
    HostPaths paths;
    Reason dropped = kReasonCount;  // why it is left out; kReasonCount while it is in
    bool in() const { return dropped == kReasonCount; }
};

// ---- The reading threads ----

// What one reading thread gathered.
struct Share {
    std::vector<std::string> pending;        // by partition: records not written yet
    std::vector<std::vector<Block>> blocks;  // by partition: records written
    std::map<std::uint32_t, AddressSource> addresses;
    std::map<std::string, HostPaths, std::less<>> paths;
};

// The first failure of any thread.
class Failure {
  public:
    void Set(const std::string& error) {
        std::lock_guard lock(mutex_);
        if (!failed_.exchange(true)) error_ = error;
    }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

  private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    std::string error_;
};

// Runs f(0) .. f(n - 1) on n threads (f(0) on this one, and those the system gives no thread
// for after it) and waits for them.
template <class F>
void OnThreads(unsigned n, F&& f) {
    std::vector<std::jthread> threads;
    std::vector<unsigned> here{0};
    for (unsigned i = 1; i < n; ++i) {
        try {
            threads.emplace_back([&f, i] { f(i); });
        } catch (const std::system_error&) {
            here.push_back(i);
        }
    }
    for (unsigned i : here) f(i);
}

struct ReadContext {
    SourceReader& source;
    const std::vector<const CategoryBits*>& bitsOf;  // by category; nullptr: not in the map
    const Partitions& partitions;
    SpillFile& spill;
    Failure& failure;
};

void Flush(ReadContext& c, Share& share, std::size_t p) {
    Block block;
    if (!c.spill.Write(share.pending[p], block)) {
        c.failure.Set(std::string("a temporary file cannot be written: ") + std::strerror(errno));
    } else {
        share.blocks[p].push_back(block);
    }
    share.pending[p].clear();
}

void ReadPiece(ReadContext& c, LineReader& reader, std::string_view data, const SourceFile& file,
               ChunkResult& result, Share& share) {
    const CategoryBits* bits = c.bitsOf[file.category];
    Tally& tally = result.tally;
    std::size_t line = 0;
    auto report = [&](std::string_view what) {
        if (result.reports.size() < kMaxReports) {
            result.reports.push_back({line, what});
        } else {
            ++result.moreReports;
        }
    };
    auto take = [&](const ParsedName& p) {
        if (p.verdict == NameVerdict::kSkipped) return;
        ++tally.read;
        switch (p.verdict) {
            case NameVerdict::kNotAHostName:
                report("not a host name");
                ++tally.leftOut[kNotAHost];
                return;
            case NameVerdict::kTooLong:
                ++tally.leftOut[kLongName];
                return;
            case NameVerdict::kPathTooLong:
                ++tally.leftOut[kLongPath];
                return;
            case NameVerdict::kQueryOnly:
                ++tally.leftOut[kQueryOnly];
                return;
            default:
                break;
        }
        if (!bits) {
            ++tally.leftOut[kUnmapped];
            return;
        }
        ++tally.kept;
        if (!p.path.empty()) {
            auto host = share.paths.find(p.name);
            if (host == share.paths.end())
                host = share.paths.emplace(std::string(p.name), HostPaths{}).first;
            auto path = host->second.find(p.path);
            if (path == host->second.end())
                path = host->second.emplace(std::string(p.path), PathSource{}).first;
            Or(path->second.bits, *bits);
            path->second.entries.Add(file.category);
        } else if (p.verdict == NameVerdict::kAddress) {
            AddressSource& a = share.addresses[p.address];
            Or(a.bits, *bits);
            a.entries.Add(file.category);
        } else {
            const std::size_t part = c.partitions.Of(p.name);
            std::string& out = share.pending[part];
            AppendRecord(out, p.name, *bits);
            if (out.size() >= kPartitionBuffer) Flush(c, share, part);
        }
    };
    while (!data.empty()) {
        const std::size_t nl = data.find('\n');
        const std::string_view text = data.substr(0, nl);
        data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
        ++line;
        if (text.size() > kMaxLine) {
            ++tally.read;
            ++tally.leftOut[kLongLine];
            report("a line over 4096 bytes");
            continue;
        }
        reader.Read(text, file.kind, take);
    }
    result.lines = line;
}

void ReadThread(ReadContext& c, Share& share) {
    share.pending.resize(c.partitions.size());
    share.blocks.resize(c.partitions.size());
    LineReader reader;
    Piece piece;
    const SourceFile* file = nullptr;
    ChunkResult* result = nullptr;
    while (!c.failure.failed() && c.source.Next(piece, file, result))
        ReadPiece(c, reader, piece.view(), *file, *result, share);
    for (std::size_t p = 0; p < share.pending.size(); ++p)
        if (!share.pending[p].empty()) Flush(c, share, p);
    share.pending = {};
}

// ---- Sorting the partitions ----

// A name's place in its partition's records, with its first 12 bytes as numbers that order
// as the names do: most comparisons look no further.
struct SortKey {
    std::uint64_t head = 0;
    std::uint32_t next = 0;
    std::uint32_t offset = 0;
};

// A name of a sorted partition: where its first record is in the partition, and the bits
// of all its records.
struct SortedName {
    std::uint32_t offset = 0;
    CategoryBits bits;
};

// A partition once sorted: its names in order (SortedName each, in the temporary file), and
// what they take of each raw name list (the hosts with paths among them not counted).
struct SortedPartition {
    Block names;
    std::array<std::size_t, 2> count{};  // DNSRAW.NOT, DNSRAW.YES
    std::array<std::uint64_t, 2> bytes{};
};
constexpr std::size_t kNot = 0, kYes = 1;
// The raw name list of a name: DNSRAW.NOT with restricted bits (its value is in both lists
// when it has approved bits too), DNSRAW.YES with approved bits only.
std::size_t RawListOf(const CategoryBits& bits) {
    return bits.restricted ? kNot : kYes;
}
constexpr std::size_t kRawHead = 1, kRawValue = 4;  // a name's length, its value

// What the sorting threads found.
struct SortShare {
    std::vector<std::uint32_t> pairs;  // sorted: of the names that are no hosts with paths
    void Add(std::uint32_t pair) {
        const auto it = std::lower_bound(pairs.begin(), pairs.end(), pair);
        if (it == pairs.end() || *it != pair) pairs.insert(it, pair);
    }
};

// The records of partition p, as they were written.
bool ReadPartition(const std::vector<Share>& shares, std::size_t p, const SpillFile& spill,
                   Bytes& bytes) {
    bytes.Resize(0);
    for (const Share& s : shares)
        for (const Block& b : s.blocks[p])
            if (!spill.Read(b, bytes)) return false;
    return true;
}

// Sorts partition p and merges its names (each once, with the bits of all its records); gives
// the hosts with paths among them their whole-site bits.
bool SortPartition(const std::vector<Share>& shares, std::size_t p, SpillFile& spill,
                   std::span<PathHost* const> hosts, Bytes& bytes, std::vector<SortKey>& keys,
                   std::vector<SortedName>& names, SortShare& found, SortedPartition& sorted) {
    if (!ReadPartition(shares, p, spill, bytes)) return false;
    const std::string_view data = bytes.view();
    if (data.size() > UINT32_MAX) {
        errno = EFBIG;  // offsets into a partition are 32 bits
        return false;
    }
    keys.clear();
    for (std::size_t at = 0; at < data.size();
         at += kRecordHead + static_cast<std::uint8_t>(data[at])) {
        const std::string_view name = RecordName(data, at);
        keys.push_back({Prefix(name), static_cast<std::uint32_t>(Prefix(Tail(name)) >> 32),
                        static_cast<std::uint32_t>(at)});
    }
    const char* const base = data.data();
    // The bytes of a name past its first 12 (names shorter than that are equal at this point).
    auto rest = [base](const SortKey& k) {
        const std::size_t n = static_cast<std::uint8_t>(base[k.offset]);
        return n > 12 ? std::string_view(base + k.offset + kRecordHead + 12, n - 12)
                      : std::string_view();
    };
    std::sort(keys.begin(), keys.end(), [&rest](const SortKey& a, const SortKey& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        return rest(a) < rest(b);
    });
    names.clear();
    std::size_t h = 0;
    std::uint32_t lastPair = 0xFFFFFFFF;
    for (std::size_t i = 0; i < keys.size();) {
        const SortKey& first = keys[i];
        const std::string_view name = RecordName(data, first.offset);
        CategoryBits bits = RecordBits(data, first.offset);
        for (++i; i < keys.size() && keys[i].head == first.head && keys[i].next == first.next &&
                  rest(keys[i]) == rest(first);
             ++i)
            Or(bits, RecordBits(data, keys[i].offset));
        names.push_back({first.offset, bits});
        while (h < hosts.size() && hosts[h]->name < name) ++h;
        if (h < hosts.size() && hosts[h]->name == name) {
            hosts[h]->whole = bits;
            continue;
        }
        const std::size_t list = RawListOf(bits);
        ++sorted.count[list];
        sorted.bytes[list] += kRawHead + name.size() + kRawValue;
        if (const std::uint32_t pair = PairOf(bits); pair != lastPair) {
            found.Add(pair);
            lastPair = pair;
        }
    }
    return spill.Write(
        {reinterpret_cast<const char*>(names.data()), names.size() * sizeof(SortedName)},
        sorted.names);
}

// ---- The lists ----

// Leaves out the paths of a host that its list record has no room for (on either side,
// with the site-block item it may need).
void FitPaths(PathHost& host) {
    const std::size_t siteBlock =
        dbread::kListItemHeadSize + dbread::PathKeyForLevel(kLevel, "!SLBLOCK!").size();
    std::size_t restricted = host.whole.restricted ? siteBlock : 0;
    std::size_t approved = host.whole.approved ? siteBlock : 0;
    for (auto& [path, source] : host.paths) {
        const std::size_t item =
            dbread::kListItemHeadSize + dbread::PathKeyForLevel(kLevel, path).size();
        const std::size_t r = restricted + (source.bits.restricted ? item : 0);
        const std::size_t a = approved + (source.bits.approved ? item : 0);
        if (r > dbread::kMaxListRecordItemBytes || a > dbread::kMaxListRecordItemBytes) {
            source.kept = false;
            continue;
        }
        restricted = r;
        approved = a;
    }
}

CategoryBits AllBits(const PathHost& host) {
    CategoryBits all = host.whole;
    for (const auto& [path, source] : host.paths)
        if (source.kept) Or(all, source.bits);
    return all;
}

struct Lists {
    std::vector<std::uint8_t> restricted, approved;
    std::vector<std::uint32_t> pairs;  // the pair of each category value, value n at n - 1
    std::size_t values = 0;
    std::size_t restrictedRecords = 0, approvedRecords = 0;
    std::set<std::uint32_t> addressesLeftOut;
};

// Lays out the two lists: the category values, the addresses, then one record per host
// with paths (its path items, and a site-block item with the site's own bits), as many
// hosts as the list file and the address index take: the last ones are left out, and their
// sites stay listed whole by plain values. False with the reason when no list can be made.
bool BuildLists(const std::vector<std::uint32_t>& namePairs,
                std::map<std::uint32_t, AddressSource>& addresses, std::vector<PathHost>& hosts,
                Lists& lists, std::string& error) {
    const std::vector<std::uint8_t> siteBlockKey = dbread::PathKeyForLevel(kLevel, "!SLBLOCK!");
    auto drop = [&](PathHost& host, Reason why) {
        host.dropped = why;
        if (host.isAddress && Any(host.whole)) addresses[host.address] = host.wholeAddress;
    };
    for (;;) {
        // Every distinct pair of bits of a plain name gets a value, in order; then the hosts.
        lists.pairs = namePairs;
        for (const PathHost& h : hosts)
            if (!h.in() && !h.isAddress && Any(h.whole)) lists.pairs.push_back(PairOf(h.whole));
        std::sort(lists.pairs.begin(), lists.pairs.end());
        lists.pairs.erase(std::unique(lists.pairs.begin(), lists.pairs.end()), lists.pairs.end());
        auto next = static_cast<std::uint32_t>(lists.pairs.size());
        for (PathHost& h : hosts)
            if (h.in()) h.value = h.isAddress ? h.address : CategoryValue(++next);
        lists.values = next;
        lists.addressesLeftOut.clear();

        bool again = false;
        for (const ListSide side : {ListSide::kRestricted, ListSide::kApproved}) {
            dbread::ListContent list;
            list.level = kLevel;
            list.approved = side == ListSide::kApproved;
            std::size_t entries = 0;
            for (std::size_t i = 0; i < lists.pairs.size(); ++i)
                if (const std::uint16_t bits = Side(BitsOf(lists.pairs[i]), side)) {
                    list.addresses.push_back(
                        {CategoryValue(static_cast<std::uint32_t>(i + 1)), bits, {}});
                    ++entries;
                }
            if (entries > kMaxAddressEntries) {
                error = "more than 98304 category values";
                return false;
            }
            for (const auto& [address, source] : addresses) {
                const std::uint16_t bits = Side(source.bits, side);
                if (!bits) continue;
                if (entries >= kMaxAddressEntries) {
                    lists.addressesLeftOut.insert(address);
                    continue;
                }
                list.addresses.push_back({address, bits, {}});
                ++entries;
            }
            std::vector<PathHost*> inList;
            for (PathHost& h : hosts) {
                if (!h.in()) continue;
                dbread::ListRecordData record{h.value, 0, {}};
                for (const auto& [path, source] : h.paths)
                    if (const std::uint16_t bits = Side(source.bits, side); bits && source.kept)
                        record.items.push_back({bits, dbread::PathKeyForLevel(kLevel, path)});
                const std::uint16_t whole = Side(h.whole, side);
                if (record.items.empty() && !whole) continue;
                if (entries >= kMaxAddressEntries) {
                    drop(h, kIndexFull);
                    again = true;
                    continue;
                }
                ++entries;
                if (record.items.empty()) {
                    record.categories = whole;
                } else if (whole) {
                    record.items.push_back({whole, siteBlockKey});
                }
                list.addresses.push_back(std::move(record));
                inList.push_back(&h);
            }
            if (again) break;
            std::vector<std::uint8_t>& out =
                side == ListSide::kRestricted ? lists.restricted : lists.approved;
            std::string why;
            if (!dbread::EncodeListFile(list, out, why)) {
                if (inList.empty()) {
                    error = why;
                    return false;
                }
                // Too long: the last tenth of its hosts with paths go, and the lists are made
                // again.
                const std::size_t n = std::max<std::size_t>(1, inList.size() / 10);
                for (std::size_t i = inList.size() - n; i < inList.size(); ++i)
                    drop(*inList[i], kListFull);
                again = true;
                break;
            }
            (side == ListSide::kRestricted ? lists.restrictedRecords : lists.approvedRecords) =
                list.addresses.size();
        }
        if (!again) return true;
    }
}

// ---- The raw name lists ----

// A raw name list: a count, then per name its length, the name and its value (32 bits, low
// byte first). Written in pieces at their places, by several threads at once, beside its
// place; renamed into it by Commit.
class RawListFile {
  public:
    ~RawListFile() {
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    bool Open(const std::string& path) {
        path_ = path;
        file_.reset(platform::CreateUniqueFile(path + ".new-", temp_));
        return file_.valid();
    }
    bool WriteAt(std::uint64_t offset, std::string_view bytes) {
        if (bytes.empty()) return true;
        if (!platform::WriteAllAt(
                file_.get(), static_cast<std::int64_t>(offset),
                {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}))
            return false;
        // The disk can start on it now; the flush at the end then has less to wait for.
        platform::StartWriteback(file_.get(), static_cast<std::int64_t>(offset),
                                 static_cast<std::int64_t>(bytes.size()));
        return true;
    }
    // Writes the count and flushes the file.
    bool Finish(std::size_t count) {
        std::uint8_t head[4];
        for (int i = 0; i < 4; ++i) head[i] = static_cast<std::uint8_t>(count >> (8 * i));
        const bool ok =
            platform::WriteAllAt(file_.get(), 0, head) && platform::FlushFile(file_.get());
        file_.reset();
        return ok;
    }
    bool Commit() {
        if (!platform::ReplaceFile(temp_, path_)) return false;
        temp_.clear();
        platform::SyncDirectoryOf(path_);
        return true;
    }

  private:
    std::string path_, temp_;
    base::Descriptor file_;
};

void AppendRawName(std::string& out, std::string_view name, std::uint32_t value) {
    char bytes[kRawHead + 255 + kRawValue];
    bytes[0] = static_cast<char>(name.size());
    std::memcpy(bytes + kRawHead, name.data(), name.size());
    for (std::size_t i = 0; i < kRawValue; ++i)
        bytes[kRawHead + name.size() + i] = static_cast<char>(value >> (8 * i));
    out.append(bytes, kRawHead + name.size() + kRawValue);
}

// ---- The whole import ----

class Importer {
  public:
    Importer(const CategoryMap& map, const std::string& outDir, ImportSummary& summary,
             const std::function<void(std::uint64_t, std::uint64_t)>& progress)
        : map_(map),
          outDir_(outDir),
          summary_(summary),
          progress_(progress),
          threads_(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads)) {}

    bool Run(const std::vector<ImportSource>& sources, std::string& error) {
        ListSources(sources);
        if (!Read(error) || !Sort(error)) return false;
        for (PathHost& h : hosts_) FitPaths(h);
        if (!BuildLists(namePairs_, addresses_, hosts_, lists_, error)) return false;
        CountLeftOut();
        if (!WriteRawLists(error) || !Commit(error)) return false;
        Summarise();
        return true;
    }

  private:
    void Report(const std::string& text) {
        if (summary_.reports.size() < kMaxReports) {
            summary_.reports.push_back(text);
        } else {
            ++summary_.reportsDropped;
        }
    }

    std::size_t CategoryOf(const std::string& name) {
        const auto it = std::find(categories_.begin(), categories_.end(), name);
        if (it != categories_.end()) return static_cast<std::size_t>(it - categories_.begin());
        categories_.push_back(name);
        return categories_.size() - 1;
    }

    // The files to read, with their categories and sizes.
    void ListSources(const std::vector<ImportSource>& sources) {
        for (const ImportSource& s : sources) {
            if (s.kind == ImportSource::kList) {
                files_.push_back({s.path, CategoryOf(base::ToLower(s.category)), LineKind::kDomains,
                                  FileSize(s.path)});
                continue;
            }
            if (!IsDirectory(s.path)) {
                Report(s.path + ": not a folder of categories");
                continue;
            }
            for (const std::string& category : Categories(s.path)) {
                for (const char* name : {"domains", "urls"}) {
                    const std::string path = s.path + "/" + category + "/" + name;
                    if (::access(path.c_str(), F_OK) == 0)
                        files_.push_back({path, CategoryOf(base::ToLower(category)),
                                          name[0] == 'u' ? LineKind::kUrls : LineKind::kDomains,
                                          FileSize(path)});
                }
            }
        }
        for (const std::string& name : categories_) {
            const auto it = map_.find(name);
            bitsOf_.push_back(it == map_.end() ? nullptr : &it->second);
        }
        tallies_.resize(categories_.size());
    }

    // Reads every source on every thread: names to the partitions of the temporary file,
    // addresses and hosts with paths gathered; then what was counted and reported, in the
    // order of the files and their lines.
    bool Read(std::string& error) {
        std::uint64_t total = 0;
        for (const SourceFile& f : files_) total += f.size;
        const std::size_t count = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(total / kPartitionSourceBytes, 1, kMaxPartitions));
        if (count > 1) partitions_.Choose(SampleNames(files_, total), count);
        shares_.resize(threads_);
        SourceReader source(files_, total, progress_);
        if (!files_.empty()) {
            if (!spill_.Open(outDir_, error)) return false;
            ReadContext context{source, bitsOf_, partitions_, spill_, failure_};
            OnThreads(threads_, [&](unsigned t) { ReadThread(context, shares_[t]); });
        }
        if (progress_) progress_(total, total);
        if (failure_.failed()) {
            error = failure_.error();
            return false;
        }
        std::size_t line = 0, file = files_.size(), unmapped = 0;
        auto endOfFile = [&] {
            if (file != files_.size() && unmapped > 0)
                Report(files_[file].path + ": category \"" + categories_[files_[file].category] +
                       "\" is not in the category map: " + std::to_string(unmapped) +
                       " entries left out");
        };
        for (const ChunkResult& r : source.results()) {
            if (r.file != file) {
                endOfFile();
                file = r.file;
                line = 0;
                unmapped = 0;
            }
            const SourceFile& f = files_[r.file];
            if (!r.fileReport.empty()) Report(f.path + ": " + r.fileReport);
            for (const auto& [at, what] : r.reports)
                Report(f.path + ":" + std::to_string(line + at) + ": " + std::string(what));
            summary_.reportsDropped += r.moreReports;
            line += r.lines;
            tallies_[f.category].Add(r.tally);
            unmapped += r.tally.leftOut[kUnmapped];
        }
        endOfFile();
        categoryRead_.assign(categories_.size(), false);
        for (std::size_t f = 0; f < files_.size(); ++f)
            if (source.opened(f)) categoryRead_[files_[f].category] = true;
        if (std::find(categoryRead_.begin(), categoryRead_.end(), true) == categoryRead_.end()) {
            error = "no source could be read";
            return false;
        }
        GatherHosts();
        return true;
    }

    // The addresses and the hosts with paths of every thread, merged; an address with paths
    // takes its whole-site entries along.
    void GatherHosts() {
        std::map<std::string, HostPaths, std::less<>> paths;
        for (Share& s : shares_) {
            for (const auto& [address, from] : s.addresses) {
                AddressSource& a = addresses_[address];
                Or(a.bits, from.bits);
                Merge(a.entries, from.entries);
            }
            while (!s.paths.empty()) {  // moved, not copied: the paths may be many
                auto taken = paths.insert(s.paths.extract(s.paths.begin()));
                if (taken.inserted) continue;
                for (const auto& [path, from] : taken.node.mapped()) {
                    PathSource& p = taken.position->second[path];
                    Or(p.bits, from.bits);
                    Merge(p.entries, from.entries);
                }
            }
            s.addresses.clear();
        }
        hosts_.reserve(paths.size());
        for (auto& [name, hostPaths] : paths) {
            PathHost& h = hosts_.emplace_back();
            h.name = name;
            h.paths = std::move(hostPaths);
            h.isAddress = base::ParseDottedAddress(name, h.address);
            if (!h.isAddress) continue;
            if (auto it = addresses_.find(h.address); it != addresses_.end()) {
                h.wholeAddress = std::move(it->second);
                h.whole = h.wholeAddress.bits;
                addresses_.erase(it);
            }
        }
        // The hosts with names, in name order, and where each partition's begin.
        for (PathHost& h : hosts_)
            if (!h.isAddress) nameHosts_.push_back(&h);
        hostStart_.assign(partitions_.size() + 1, nameHosts_.size());
        for (std::size_t p = 0, i = 0; p < partitions_.size(); ++p) {
            hostStart_[p] = i;
            while (i < nameHosts_.size() && partitions_.Of(nameHosts_[i]->name) == p) ++i;
        }
    }
    std::span<PathHost* const> HostsOf(std::size_t p) const {
        return {nameHosts_.data() + hostStart_[p], hostStart_[p + 1] - hostStart_[p]};
    }

    // Sorts and merges each partition, on every thread; the pairs of bits of the plain names.
    bool Sort(std::string& error) {
        sorted_.resize(partitions_.size());
        std::vector<SortShare> found(threads_);
        std::atomic<std::size_t> next{0};
        OnThreads(threads_, [&](unsigned t) {
            Bytes data;
            std::vector<SortKey> keys;
            std::vector<SortedName> names;
            for (std::size_t p = next++; p < partitions_.size() && !failure_.failed(); p = next++)
                if (!SortPartition(shares_, p, spill_, HostsOf(p), data, keys, names, found[t],
                                   sorted_[p]))
                    failure_.Set(std::string("a temporary file cannot be written or read: ") +
                                 std::strerror(errno));
        });
        if (failure_.failed()) {
            error = failure_.error();
            return false;
        }
        for (const SortShare& f : found)
            namePairs_.insert(namePairs_.end(), f.pairs.begin(), f.pairs.end());
        std::sort(namePairs_.begin(), namePairs_.end());
        namePairs_.erase(std::unique(namePairs_.begin(), namePairs_.end()), namePairs_.end());
        return true;
    }

    // The entries that did not reach the lists leave the counts of what went in.
    void CountLeftOut() {
        auto leaveOut = [&](const EntryCounts& entries, Reason why) {
            for (const auto& [category, n] : entries) {
                tallies_[category].kept -= n;
                tallies_[category].leftOut[why] += n;
            }
        };
        for (const PathHost& h : hosts_)
            for (const auto& [path, from] : h.paths)
                if (!from.kept || !h.in())
                    leaveOut(from.entries, from.kept ? h.dropped : kHostPathsFull);
        for (const std::uint32_t address : lists_.addressesLeftOut)
            leaveOut(addresses_[address].entries, kIndexFull);
    }

    // The raw name lists, in name order, each partition at its place and on every thread: the
    // plain names, and a host with paths under its own value (a host left out stays a plain
    // name when it is listed whole).
    bool WriteRawLists(std::string& error) {
        std::vector<std::array<std::uint64_t, 2>> offset(partitions_.size());
        std::array<std::uint64_t, 2> at{4, 4};
        for (std::size_t p = 0; p < partitions_.size(); ++p) {
            for (const PathHost* h : HostsOf(p)) {
                if (!h->in() && !Any(h->whole)) continue;
                const std::size_t list = RawListOf(h->in() ? AllBits(*h) : h->whole);
                ++sorted_[p].count[list];
                sorted_[p].bytes[list] += kRawHead + h->name.size() + kRawValue;
            }
            for (std::size_t list : {kNot, kYes}) {
                offset[p][list] = at[list];
                at[list] += sorted_[p].bytes[list];
                rawCount_[list] += sorted_[p].count[list];
            }
        }
        if (!raw_[kNot].Open(outDir_ + "/DNSRAW.NOT") ||
            !raw_[kYes].Open(outDir_ + "/DNSRAW.YES")) {
            error = outDir_ + ": the raw name lists cannot be written: " + std::strerror(errno);
            return false;
        }
        std::atomic<std::size_t> next{0};
        OnThreads(threads_, [&](unsigned) {
            Bytes data;
            std::vector<SortedName> names;
            std::array<std::string, 2> out;
            std::uint32_t lastPair = 0xFFFFFFFF, lastValue = 0;
            auto valueOf = [&](const CategoryBits& bits) {
                const std::uint32_t pair = PairOf(bits);
                if (pair != lastPair) {
                    lastPair = pair;
                    const auto it =
                        std::lower_bound(lists_.pairs.begin(), lists_.pairs.end(), pair);
                    lastValue =
                        CategoryValue(static_cast<std::uint32_t>(it - lists_.pairs.begin() + 1));
                }
                return lastValue;
            };
            auto addHost = [&](const PathHost& host) {
                if (host.in()) {
                    AppendRawName(out[RawListOf(AllBits(host))], host.name, host.value);
                } else if (Any(host.whole)) {
                    AppendRawName(out[RawListOf(host.whole)], host.name, valueOf(host.whole));
                }
            };
            for (std::size_t p = next++; p < partitions_.size() && !failure_.failed(); p = next++) {
                const Block& order = sorted_[p].names;
                names.resize(order.size / sizeof(SortedName));
                if (!ReadPartition(shares_, p, spill_, data) ||
                    ReadAt(spill_.fd(), order.offset, reinterpret_cast<char*>(names.data()),
                           order.size) != order.size) {
                    failure_.Set(std::string("a temporary file cannot be read: ") +
                                 std::strerror(errno));
                    break;
                }
                for (std::size_t list : {kNot, kYes}) {
                    out[list].clear();
                    out[list].reserve(sorted_[p].bytes[list]);
                }
                const std::span<PathHost* const> hosts = HostsOf(p);
                std::size_t h = 0;
                for (const SortedName& n : names) {
                    const std::string_view name = RecordName(data.view(), n.offset);
                    while (h < hosts.size() && hosts[h]->name < name) addHost(*hosts[h++]);
                    if (h < hosts.size() && hosts[h]->name == name) {
                        addHost(*hosts[h++]);
                        continue;
                    }
                    AppendRawName(out[RawListOf(n.bits)], name, valueOf(n.bits));
                }
                while (h < hosts.size()) addHost(*hosts[h++]);
                for (std::size_t list : {kNot, kYes})
                    if (out[list].size() != sorted_[p].bytes[list] ||
                        !raw_[list].WriteAt(offset[p][list], out[list]))
                        failure_.Set(outDir_ + ": the raw name lists cannot be written: " +
                                     std::strerror(errno));
            }
        });
        if (failure_.failed()) {
            error = failure_.error();
            return false;
        }
        if (!raw_[kNot].Finish(rawCount_[kNot]) || !raw_[kYes].Finish(rawCount_[kYes])) {
            error = outDir_ + ": the raw name lists cannot be written: " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // The lists written, and the raw name lists renamed into place.
    bool Commit(std::string& error) {
        dbread::Scramble(lists_.restricted);
        dbread::Scramble(lists_.approved);
        const std::pair<const char*, const std::vector<std::uint8_t>*> outputs[] = {
            {"VELDA.NOT", &lists_.restricted}, {"VELDA.YES", &lists_.approved}};
        for (const auto& [name, data] : outputs) {
            if (!platform::WriteFileAtomically(outDir_ + "/" + name, *data)) {
                error = outDir_ + "/" + name + ": cannot be written: " + std::strerror(errno);
                return false;
            }
        }
        if (!raw_[kNot].Commit() || !raw_[kYes].Commit()) {
            error = outDir_ +
                    ": the raw name lists cannot be renamed into place: " + std::strerror(errno);
            return false;
        }
        return true;
    }

    void Summarise() {
        for (std::size_t c = 0; c < categories_.size(); ++c) {
            if (!categoryRead_[c]) continue;
            CategoryCount& count = summary_.categories[categories_[c]];
            count.read = tallies_[c].read;
            count.kept = tallies_[c].kept;
            for (std::size_t r = 0; r < kReasonCount; ++r) {
                count.leftOut += tallies_[c].leftOut[r];
                if (tallies_[c].leftOut[r])
                    summary_.leftOut[std::string(kReasonText[r])] += tallies_[c].leftOut[r];
            }
        }
        auto in = [](const PathHost* h) { return h->in(); };
        summary_.names =
            rawCount_[kNot] + rawCount_[kYes] -
            static_cast<std::size_t>(std::count_if(nameHosts_.begin(), nameHosts_.end(), in));
        summary_.addresses = addresses_.size();
        summary_.pathHosts = static_cast<std::size_t>(
            std::count_if(hosts_.begin(), hosts_.end(), [](const PathHost& h) { return h.in(); }));
        summary_.values = lists_.values;
        summary_.restrictedRecords = lists_.restrictedRecords;
        summary_.approvedRecords = lists_.approvedRecords;
        summary_.restrictedRawNames = rawCount_[kNot];
        summary_.approvedRawNames = rawCount_[kYes];
    }

    const CategoryMap& map_;
    const std::string& outDir_;
    ImportSummary& summary_;
    const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
    const unsigned threads_;
    Failure failure_;

    std::vector<std::string> categories_;      // lower case, by category index
    std::vector<const CategoryBits*> bitsOf_;  // by category; nullptr: not in the map
    std::vector<Tally> tallies_;               // by category
    std::vector<bool> categoryRead_;           // by category: a file of it was read
    std::vector<SourceFile> files_;

    Partitions partitions_;
    SpillFile spill_;
    std::vector<Share> shares_;  // by reading thread
    std::map<std::uint32_t, AddressSource> addresses_;
    std::vector<PathHost> hosts_;         // in name order (dotted addresses too)
    std::vector<PathHost*> nameHosts_;    // the named ones
    std::vector<std::size_t> hostStart_;  // by partition: its first named host
    std::vector<SortedPartition> sorted_;
    std::vector<std::uint32_t> namePairs_;
    Lists lists_;
    std::array<RawListFile, 2> raw_;
    std::array<std::size_t, 2> rawCount_{};
};

}  // namespace

bool ParseCategoryMap(std::string_view text, CategoryMap& map, std::vector<std::string>& problems) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++number;
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const auto words = dbread::SplitWords(line);
        if (words.empty()) continue;
        int bit = -1;
        if (words.size() == 3 && words[2].size() <= 2 &&
            std::all_of(words[2].begin(), words[2].end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            bit = std::stoi(std::string(words[2]));
        if (words.size() != 3 || (words[1] != "restricted" && words[1] != "approved") || bit < 0 ||
            bit > 15) {
            problems.push_back("line " + std::to_string(number) +
                               ": wants NAME restricted|approved BIT (0 to 15)");
            continue;
        }
        CategoryBits& bits = map[base::ToLower(words[0])];
        (words[1] == "restricted" ? bits.restricted : bits.approved) |=
            static_cast<std::uint16_t>(1u << bit);
    }
    return problems.empty();
}

std::string_view DefaultCategoryMap() {
    return kDefaultMap;
}

NameVerdict NormaliseName(std::string_view raw, std::string& name, std::uint32_t& address) {
    dbread::CanonicalHost host;
    std::string error;
    std::string_view kept;
    const NameVerdict verdict = Normalise(raw, host, error, kept);
    if (Kept(verdict)) {
        name.assign(kept);
        address = host.address;
    }
    return verdict;
}

void ReadSourceLine(std::string_view line, LineKind kind, std::vector<SourceEntry>& entries) {
    entries.clear();
    LineReader reader;
    reader.Read(line, kind, [&](const ParsedName& p) {
        SourceEntry& e = entries.emplace_back();
        e.verdict = p.verdict;
        if (!Kept(p.verdict)) return;
        e.name.assign(p.name);
        e.path.assign(p.path);
        e.isAddress = p.verdict == NameVerdict::kAddress;
        e.address = e.isAddress ? p.address : 0;
    });
}

std::uint32_t CategoryValue(std::uint32_t n) {
    return 240u | ((n >> 16) & 0x0Fu) << 8 | ((n >> 8) & 0xFFu) << 16 | (n & 0xFFu) << 24;
}

bool Import(const std::vector<ImportSource>& sources, const CategoryMap& map,
            const std::string& outDir, ImportSummary& summary, std::string& error,
            const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    summary = ImportSummary{};
    Importer importer(map, outDir, summary, progress);
    return importer.Run(sources, error);
}

}  // namespace listimport
