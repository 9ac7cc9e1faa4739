/*
 * Opens a DNS name database, either a file read with pread or bytes already in memory, checks its
 * header and layout once, and then answers name lookups and full checks against it. The layout the
 * checks enforce is a 24-byte header, 4-byte bucket words from offset 512, 0xFF filler up to the
 * record area, then 76-byte records. Each non-empty bucket word names the head of a ring of
 * records linked by their next field, and a name's bucket is its hash modulo the bucket count.
 * OpenDnsHashFile or OpenDnsHashBytes must succeed before any other call, because every reader
 * relies on the header kept in the image and on the record count CheckHeader proved against the
 * size.
 */
#include "dbread/dns_hash_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "dbread/bytes.h"
#include "dbread/text.h"

namespace dbread {
namespace {

// Why a ring walk stopped: the ring never came back to its head.
std::string RingWithoutEnd(std::uint32_t bucket, std::uint32_t head, std::uint32_t records) {
    // Shared by the file walk and the in-memory walk, so both report a ring that never closes with
    // the same words.
    return Printf(
        "the ring of bucket %u does not come back to its head (record %u) within %u records",
        bucket, head, records);
}

// The chunk sizes only bound the scratch buffers: 1024 records are 77,824 bytes and 16384 bucket
// words are 65,536 bytes, whatever the file's size.
constexpr std::size_t kChunkRecords = 1024;  // records read at once by the whole-file walks
constexpr std::size_t kChunkWords = 16384;   // bucket words read at once

// Reads exactly out.size() bytes at `offset`, never past the size taken at open.
bool ReadAt(const DnsHashImage& image, std::uint64_t offset, std::span<std::uint8_t> out,
            std::string& error) {
    // The test is written as a subtraction, and only after offset <= size is known, so it can
    // neither wrap nor overflow. Example: with 1000 bytes, 24 bytes at offset 990 fail because 24
    // > 10.
    if (offset > image.size || out.size() > image.size - offset) {
        error = Printf("%zu bytes at offset %llu lie past the end of the file (%llu bytes)",
                       out.size(), static_cast<unsigned long long>(offset),
                       static_cast<unsigned long long>(image.size));
        return false;
    }
    // In memory the size was taken from the bytes themselves, so the bounds test above already
    // keeps the copy inside them.
    if (image.inMemory) {
        std::memcpy(out.data(), image.bytes.data() + offset, out.size());
        return true;
    }
    // pread may return fewer bytes than asked, so the loop goes on from `done`. EINTR is retried,
    // while 0 (the file shrank since open) or any other error fails the read.
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(image.file.get(), out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = Printf("reading at offset %llu failed (the file changed while being read?)",
                           static_cast<unsigned long long>(offset + done));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The product is taken in 64 bits, so a large index cannot wrap. With the record area at offset A,
// record 3 starts at A + 228.
std::uint64_t RecordAt(const DnsHashHeader& h, std::uint32_t index) {
    return h.recordOffset + std::uint64_t{kDnsRecordSize} * index;
}

// The checks run in order, each relying on the ones before it: the size covers the header, then
// the fixed fields are tested, the record area must lie inside the file before its length is
// taken, and the record count must match that length. Only then is the filler tested.
bool CheckHeader(DnsHashImage& image, std::string& error) {
    const unsigned long long size = image.size;
    if (image.size < kDnsHeaderSize) {
        error = Printf("the file has %llu bytes, fewer than the 24-byte header", size);
        return false;
    }
    std::array<std::uint8_t, kDnsHeaderSize> bytes{};
    if (!ReadAt(image, 0, bytes, error)) return false;
    const DnsHashHeader h = DecodeDnsHashHeader(bytes);
    // The decoded header is kept even when a later check fails, so a caller can still show its
    // fields.
    image.header = h;
    if (h.magic != kDnsHashMagic) {
        error = Printf("magic 0x%04x instead of 0x7472: not a DNS resolving database", h.magic);
        return false;
    }
    if (h.recordSize != kDnsRecordSize) {
        error = Printf("record size %u instead of 76", h.recordSize);
        return false;
    }
    if (h.tableOffset != kDnsTableOffset) {
        error = Printf("bucket table offset %u instead of 512", h.tableOffset);
        return false;
    }
    if (h.bucketCount < kDnsMinBuckets) {
        error = Printf("bucket count %u is below 100", h.bucketCount);
        return false;
    }
    const std::uint64_t area = DnsRecordAreaOffset(h.bucketCount);
    if (area > image.size) {
        error = Printf(
            "%u buckets need a record area at offset %llu, past the end of the file "
            "(%llu bytes)",
            h.bucketCount, static_cast<unsigned long long>(area), size);
        return false;
    }
    if (h.recordOffset != area) {
        error = Printf("record area offset %u instead of %llu for %u buckets", h.recordOffset,
                       static_cast<unsigned long long>(area), h.bucketCount);
        return false;
    }
    const std::uint64_t areaBytes = image.size - area;
    if (areaBytes % kDnsRecordSize != 0) {
        error = Printf("the record area holds %llu bytes, not a whole number of 76-byte records",
                       static_cast<unsigned long long>(areaBytes));
        return false;
    }
    const std::uint64_t held = areaBytes / kDnsRecordSize;
    // Keeping the count below kDnsNoRecord means the empty-bucket mark can never also name a real
    // record.
    if (held >= kDnsNoRecord) {
        error = "the record area holds more records than an index can name";
        return false;
    }
    // A header that counts zero records while records are present is reported as an unfinished
    // build rather than a plain mismatch.
    if (h.recordCount != held) {
        error = h.recordCount == 0
                    ? Printf(
                          "the header counts 0 records but the file holds %llu: an unfinished "
                          "build",
                          static_cast<unsigned long long>(held))
                    : Printf("the header counts %u records but the file holds %llu", h.recordCount,
                             static_cast<unsigned long long>(held));
        return false;
    }
    // Everything from the end of the bucket table up to the record area must be 0xFF, and it is
    // read in one piece.
    const std::uint64_t fillerStart = kDnsTableOffset + std::uint64_t{4} * h.bucketCount;
    std::vector<std::uint8_t> filler(static_cast<std::size_t>(area - fillerStart));
    if (!ReadAt(image, fillerStart, filler, error)) return false;
    for (std::size_t i = 0; i < filler.size(); ++i) {
        if (filler[i] != 0xFF) {
            error = Printf("byte 0x%02x at offset %llu behind the bucket table instead of 0xFF",
                           filler[i], static_cast<unsigned long long>(fillerStart + i));
            return false;
        }
    }
    return true;
}

// The checks every record must pass wherever it is read: its name length and its link.
bool CheckRecordFields(const DnsHashHeader& h, std::uint32_t index, std::uint8_t length,
                       std::uint32_t next, std::string& error) {
    // Shared by the decoded path (CheckRecord) and the in-place path, which reads the raw fields.
    // A link below the record count is what lets the walkers and CheckDnsHash's arrays use `next`
    // as an index without further bounds checks.
    if (length == 0 || length > kDnsMaxName) {
        error = Printf("record %u has name length %u (1 to 63 expected)", index, length);
        return false;
    }
    if (next >= h.recordCount) {
        error = Printf("record %u links to record %u, outside the %u records", index, next,
                       h.recordCount);
        return false;
    }
    return true;
}

bool CheckRecord(const DnsHashHeader& h, std::uint32_t index, const DnsNameRecord& r,
                 std::string& error) {
    return CheckRecordFields(h, index, r.length, r.next, error);
}

bool CheckBucketWord(const DnsHashHeader& h, std::uint32_t bucket, std::uint32_t word,
                     std::string& error) {
    // kDnsNoRecord marks an empty bucket; any other word must name an existing record.
    if (word != kDnsNoRecord && word >= h.recordCount) {
        error = Printf("bucket %u names record %u, outside the %u records", bucket, word,
                       h.recordCount);
        return false;
    }
    return true;
}

// Calls `each` for every record in index order, reading them in chunks.
template <typename Each>
bool ForEachRecord(const DnsHashImage& image, std::string& error, Each each) {
    // One buffer is reused for every chunk. With 2500 records, the chunks hold 1024, 1024 and 452
    // records. The walk stops at the first false from `each`, leaving `error` as `each` set it.
    const DnsHashHeader& h = image.header;
    std::vector<std::uint8_t> chunk(kChunkRecords * kDnsRecordSize);
    for (std::uint32_t first = 0; first < h.recordCount;) {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kChunkRecords, h.recordCount - first));
        auto bytes = std::span(chunk).first(std::size_t{n} * kDnsRecordSize);
        if (!ReadAt(image, RecordAt(h, first), bytes, error)) return false;
        for (std::uint32_t k = 0; k < n; ++k) {
            const DnsNameRecord r = DecodeDnsNameRecord(
                bytes.subspan(std::size_t{k} * kDnsRecordSize).template first<kDnsRecordSize>());
            if (!each(first + k, r)) return false;
        }
        first += n;
    }
    return true;
}

}  // namespace

// The image is reset first, so nothing from an earlier open survives. The size is taken once by
// fstat and bounds every later read, so a file that shrinks afterwards makes reads fail rather
// than run past its end.
bool OpenDnsHashFile(const std::string& path, DnsHashImage& image, std::string& error) {
    image = DnsHashImage{};
    image.file = ReadOnlyFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!image.file.valid()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(image.file.get(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    image.size = static_cast<std::uint64_t>(st.st_size);
    return CheckHeader(image, error);
}

// The bytes go through the same header checks as a file; reads then copy from them instead of
// calling pread.
bool OpenDnsHashBytes(std::span<const std::uint8_t> bytes, DnsHashImage& image,
                      std::string& error) {
    image = DnsHashImage{};
    image.bytes = bytes;
    image.inMemory = true;
    image.size = bytes.size();
    return CheckHeader(image, error);
}

// Only the first two bytes are read and compared as single bytes, without decoding the header. A
// file that cannot be opened or is shorter than two bytes gives false.
bool HasDnsHashMagic(const std::string& path) {
    const ReadOnlyFile f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.valid()) return false;
    std::array<std::uint8_t, 2> magic{};
    for (std::size_t done = 0; done < magic.size();) {
        const ssize_t n = ::read(f.get(), magic.data() + done, magic.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return magic[0] == 0x72 && magic[1] == 0x74;
}

bool ReadDnsRecord(const DnsHashImage& image, std::uint32_t index, DnsNameRecord& record,
                   std::string& error) {
    // The index is checked against the count before any read, and the decoded record is checked
    // too, so a caller only gets a record whose length and link are in range.
    if (index >= image.header.recordCount) {
        error = Printf("record %u is outside the %u records", index, image.header.recordCount);
        return false;
    }
    std::array<std::uint8_t, kDnsRecordSize> bytes{};
    if (!ReadAt(image, RecordAt(image.header, index), bytes, error)) return false;
    record = DecodeDnsNameRecord(bytes);
    return CheckRecord(image.header, index, record, error);
}

// The check makes two passes. The first reads every record once, checking it and its hash and
// keeping only its link and bucket. The second walks every ring from the bucket table using those
// arrays, so no record is read twice.
bool CheckDnsHash(const DnsHashImage& image, DnsHashSummary& summary, std::string& error) {
    const DnsHashHeader& h = image.header;
    summary = DnsHashSummary{};

    // Every record on its own, keeping what the ring walks need.
    std::vector<std::uint32_t> next(h.recordCount), bucketOf(h.recordCount);
    std::uint64_t nameBytes = 0;
    bool ok = ForEachRecord(image, error, [&](std::uint32_t i, const DnsNameRecord& r) {
        if (!CheckRecord(h, i, r, error)) return false;
        const std::uint32_t hash = DnsNameHash(r.Name());
        if (r.hash != hash) {
            error = Printf("record %u holds hash 0x%08x but its name hashes to 0x%08x", i, r.hash,
                           hash);
            return false;
        }
        next[i] = r.next;
        bucketOf[i] = hash % h.bucketCount;
        // Each record adds its name length plus one. Names of 3 and 10 characters need a header
        // count of 15.
        nameBytes += r.length + 1u;
        return true;
    });
    if (!ok) return false;
    if (nameBytes != h.nameBytes) {
        error = Printf("the header counts %u name bytes but the records hold %llu", h.nameBytes,
                       static_cast<unsigned long long>(nameBytes));
        return false;
    }

    // Every ring: it holds records of its own bucket only and comes back to its head, and
    // no record belongs to two rings. The marks bound every walk by the record count.
    std::vector<bool> seen(h.recordCount, false);
    std::vector<std::uint8_t> words(kChunkWords * 4);
    for (std::uint32_t first = 0; first < h.bucketCount;) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkWords, h.bucketCount - first));
        auto bytes = std::span(words).first(std::size_t{n} * 4);
        if (!ReadAt(image, kDnsTableOffset + std::uint64_t{4} * first, bytes, error)) return false;
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t bucket = first + k;
            const std::uint32_t head = Get32(bytes, std::size_t{k} * 4);
            if (!CheckBucketWord(h, bucket, head, error)) return false;
            if (head == kDnsNoRecord) continue;
            ++summary.bucketsUsed;
            std::uint32_t length = 0;
            // `next` holds only links that passed CheckRecordFields, so every step is a valid
            // index.
            for (std::uint32_t i = head;; i = next[i]) {
                if (seen[i]) {
                    error = Printf(
                        "the ring of bucket %u does not come back to its head (record "
                        "%u): it runs into record %u again",
                        bucket, head, i);
                    return false;
                }
                if (bucketOf[i] != bucket) {
                    error = Printf("record %u of bucket %u is in the ring of bucket %u", i,
                                   bucketOf[i], bucket);
                    return false;
                }
                seen[i] = true;
                ++length;
                // A ring closes when the link leads back to the head; a one-record ring links to
                // itself.
                if (next[i] == head) break;
            }
            summary.longestRing = std::max(summary.longestRing, length);
        }
        first += n;
    }
    // A record that no ring reached cannot be found by any lookup, so the file fails the check.
    for (std::uint32_t i = 0; i < h.recordCount; ++i) {
        if (!seen[i]) {
            error = Printf("record %u is in no ring: it cannot be found", i);
            return false;
        }
    }
    return true;
}

namespace {

// Follows the ring of the name's bucket from its head until it comes back to the head;
// visit(index, record) for each record read, stopping (with true) when it returns true.
// False when a word or a record is damaged or the ring does not close.
template <typename Visit>
bool WalkRing(const DnsHashImage& image, std::string_view name, std::uint32_t hash,
              std::uint32_t bucket, std::string& error, Visit visit) {
    // Each step reads a record through ReadDnsRecord, so every record is checked as it is read.
    // Without marks, the walk is bounded by counting steps: a ring cannot hold more records than
    // the file has. The result is true whether or not the name was found; what was found is left
    // to `visit`.
    const DnsHashHeader& h = image.header;
    std::array<std::uint8_t, 4> word{};
    if (!ReadAt(image, kDnsTableOffset + std::uint64_t{4} * bucket, word, error)) return false;
    const std::uint32_t head = Get32(word, 0);
    if (!CheckBucketWord(h, bucket, head, error)) return false;
    if (head == kDnsNoRecord) return true;
    std::uint32_t walked = 0;
    for (std::uint32_t i = head;;) {
        if (walked++ >= h.recordCount) {
            error = RingWithoutEnd(bucket, head, h.recordCount);
            return false;
        }
        DnsNameRecord r;
        if (!ReadDnsRecord(image, i, r, error)) return false;
        // The hash is compared before the name, so names are compared only on a hash match.
        if (visit(i, r, r.hash == hash && r.Name() == name)) return true;
        if (r.next == head) return true;
        i = r.next;
    }
}

}  // namespace

bool LookupDnsName(const DnsHashImage& image, std::string_view name, DnsLookupResult& result,
                   std::string& error) {
    // Every visited index is kept in order, so a caller can show the ring's path. An empty name is
    // an error here, while FindDnsName answers it as absent.
    result = DnsLookupResult{};
    if (name.empty()) {
        error = "an empty name is never stored";
        return false;
    }
    // Names longer than kDnsMaxName are cut before hashing, so a 70-character name is looked up as
    // its first 63 characters.
    if (name.size() > kDnsMaxName) name = name.substr(0, kDnsMaxName);
    result.hash = DnsNameHash(name);
    // CheckHeader proved at least 100 buckets, so the modulo never divides by zero. For example,
    // hash 1000 with 300 buckets gives bucket 100.
    result.bucket = result.hash % image.header.bucketCount;
    return WalkRing(image, name, result.hash, result.bucket, error,
                    [&](std::uint32_t index, const DnsNameRecord& r, bool match) {
                        result.visited.push_back(index);
                        if (!match) return false;
                        result.found = true;
                        result.index = index;
                        result.record = r;
                        return true;
                    });
}

namespace {

// The lookups over bytes in memory (the filter's mapping): the ring walked in place, reading
// of each record only the fields it needs, and its name only when the hash is the name's.
// The same checks as WalkRing: every word and record inside the bytes, every record's
// length and link, the walk bounded by the record count.

const std::uint8_t* BucketWordInMemory(const DnsHashImage& image, std::uint32_t bucket) {
    const std::uint64_t at = kDnsTableOffset + std::uint64_t{4} * bucket;
    // Null when the word would run past the bytes; HeadInMemory turns that into an error.
    return at + 4 <= image.bytes.size() ? image.bytes.data() + at : nullptr;
}

const std::uint8_t* RecordInMemory(const DnsHashImage& image, std::uint32_t index) {
    const std::uint64_t at = RecordAt(image.header, index);
    // Both the index and the record's bytes must be in range, so a caller can read all 76 bytes of
    // a non-null result.
    return index < image.header.recordCount && at + kDnsRecordSize <= image.bytes.size()
               ? image.bytes.data() + at
               : nullptr;
}

// The head of the bucket's ring (kDnsNoRecord for an empty bucket); false when the word is
// damaged.
bool HeadInMemory(const DnsHashImage& image, std::uint32_t bucket, std::uint32_t& head,
                  std::string& error) {
    const std::uint8_t* word = BucketWordInMemory(image, bucket);
    if (word == nullptr) {
        error = Printf("bucket %u lies past the end of the file (%zu bytes)", bucket,
                       image.bytes.size());
        return false;
    }
    std::memcpy(&head, word, 4);
    return CheckBucketWord(image.header, bucket, head, error);
}

// The walk reads fields in place at the offsets used below: the link at 0, the hash at 4, the
// value at 8, the length at 12 and the name from 13. Only the value is copied out. It ends with
// kFound, with kAbsent once the ring closes, or with kCorrupt after setting `error`.
Lookup WalkInMemory(const DnsHashImage& image, std::string_view name, std::uint32_t hash,
                    std::uint32_t bucket, std::uint32_t head, std::uint32_t& value,
                    std::string& error) {
    const DnsHashHeader& h = image.header;
    if (head == kDnsNoRecord) return Lookup::kAbsent;
    std::uint32_t walked = 0;
    for (std::uint32_t i = head;;) {
        // This is the same step bound as WalkRing, since there are no marks to catch a ring that
        // never closes.
        if (walked++ >= h.recordCount) {
            error = RingWithoutEnd(bucket, head, h.recordCount);
            return Lookup::kCorrupt;
        }
        const std::uint8_t* record = RecordInMemory(image, i);
        if (record == nullptr) {
            error = Printf("record %u is outside the %u records", i, h.recordCount);
            return Lookup::kCorrupt;
        }
        const auto fields = std::span(record, kDnsRecordSize);
        const std::uint32_t next = Get32(fields, 0);
        const std::uint8_t length = record[12];
        if (!CheckRecordFields(h, i, length, next, error)) return Lookup::kCorrupt;
        // Hash first, then length, then bytes, so most records that do not match are left after
        // one word.
        if (Get32(fields, 4) == hash && length == name.size() &&
            std::memcmp(record + 13, name.data(), length) == 0) {
            value = Get32(fields, 8);
            return Lookup::kFound;
        }
        if (next == head) return Lookup::kAbsent;
        i = next;
    }
}

}  // namespace

Lookup FindDnsName(const DnsHashImage& image, std::string_view name, std::uint32_t& value,
                   std::string& error) {
    // An empty name is simply absent here, and a long one is cut as in LookupDnsName.
    if (name.empty()) return Lookup::kAbsent;
    if (name.size() > kDnsMaxName) name = name.substr(0, kDnsMaxName);
    const std::uint32_t hash = DnsNameHash(name);
    if (image.inMemory) {
        const std::uint32_t bucket = hash % image.header.bucketCount;
        std::uint32_t head = kDnsNoRecord;
        if (!HeadInMemory(image, bucket, head, error)) return Lookup::kCorrupt;
        return WalkInMemory(image, name, hash, bucket, head, value, error);
    }
    bool found = false;
    // The visitor returns the match flag, so the walk stops at the first match and takes its
    // value.
    const bool read = WalkRing(image, name, hash, hash % image.header.bucketCount, error,
                               [&](std::uint32_t, const DnsNameRecord& r, bool match) {
                                   if (match) {
                                       found = true;
                                       value = r.value;
                                   }
                                   return match;
                               });
    if (!read) return Lookup::kCorrupt;
    return found ? Lookup::kFound : Lookup::kAbsent;
}

void FindDnsNames(const DnsHashImage& image, std::span<DnsNameQuery> queries, std::string& error) {
    // Every query gets its own result, but `error` holds only the message of the lowest-index
    // damaged query. If queries 2 and 5 are damaged, it is query 2's message. `why` is scratch
    // text overwritten by each lookup.
    std::size_t damaged = queries.size();  // the first damaged one so far
    std::string why;
    auto answer = [&](std::size_t index, Lookup result) {
        queries[index].result = result;
        if (result == Lookup::kCorrupt && index < damaged) {
            error = why;
            damaged = index;
        }
    };
    // From a file there are no addresses to prefetch, so each name is looked up on its own in
    // turn.
    if (!image.inMemory) {
        for (std::size_t k = 0; k < queries.size(); ++k)
            answer(k, FindDnsName(image, queries[k].name, queries[k].value, why));
        return;
    }
    // In groups: first every name's bucket word is asked for, then every ring's first record,
    // so that the memory reads of the names overlap instead of following one another.
    constexpr std::size_t kGroup = 16;
    const DnsHashHeader& h = image.header;
    // The groups hold 16 queries, and the last one may be shorter: 40 queries run as 16, 16 and 8.
    for (std::size_t first = 0; first < queries.size(); first += kGroup) {
        const auto group = queries.subspan(first, std::min(kGroup, queries.size() - first));
        std::array<std::uint32_t, kGroup> hashes{}, heads{};
        std::array<bool, kGroup> answered{};
        for (std::size_t k = 0; k < group.size(); ++k) {
            std::string_view& name = group[k].name;
            // The cut is written back into the query's name, so the caller sees the shortened view
            // afterwards.
            if (name.size() > kDnsMaxName) name = name.substr(0, kDnsMaxName);
            hashes[k] = DnsNameHash(name);
            // The prefetch is only a hint. A word past the bytes is skipped here and reported by
            // HeadInMemory in the next pass.
            if (const std::uint8_t* word = BucketWordInMemory(image, hashes[k] % h.bucketCount))
                __builtin_prefetch(word);
        }
        // The second pass settles empty names and damaged bucket words, and starts fetching each
        // remaining ring's head record.
        for (std::size_t k = 0; k < group.size(); ++k) {
            if (group[k].name.empty()) {
                answer(first + k, Lookup::kAbsent);
                answered[k] = true;
            } else if (!HeadInMemory(image, hashes[k] % h.bucketCount, heads[k], why)) {
                answer(first + k, Lookup::kCorrupt);
                answered[k] = true;
            } else if (heads[k] != kDnsNoRecord) {
                if (const std::uint8_t* record = RecordInMemory(image, heads[k]))
                    __builtin_prefetch(record);
            }
        }
        // Only queries still open are walked, starting from the heads read in the pass before.
        for (std::size_t k = 0; k < group.size(); ++k) {
            if (answered[k]) continue;
            DnsNameQuery& q = group[k];
            answer(first + k, WalkInMemory(image, q.name, hashes[k], hashes[k] % h.bucketCount,
                                           heads[k], q.value, why));
        }
    }
}

bool ForEachDnsRecord(const DnsHashImage& image, std::string& error,
                      const std::function<bool(std::uint32_t, const DnsNameRecord&)>& each) {
    // Records are handed to `each` in index order without CheckRecord, so a caller gets damaged
    // lengths and links as stored. The walk stops at the first false from `each`.
    return ForEachRecord(image, error, each);
}

}  // namespace dbread
