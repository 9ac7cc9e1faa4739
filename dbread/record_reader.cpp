/*
 * Loads a database file into memory, validates it as a DatabaseImage, answers lookups in its two
 * read-only indexes, and derives the path and domain keys that callers look up. OpenImage runs the
 * header and table checks, then CheckAddressIndex and CheckNameIndex only for the indexes the
 * header marks as built. Those two record the decoded descriptors and the entry count that every
 * later reader relies on. An address lookup goes from bucket to entry number (FindEntryNumber),
 * then to ReadAddressEntryView, which bounds the entry's path items as a view into the image, or
 * to ReadAddressEntry, which copies them. A name lookup binary-searches the name index's sorted
 * offsets. The image refers to the bytes given to OpenImage, so those bytes must outlive it.
 */
#include "dbread/record_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "base/ascii.h"
#include "dbread/bytes.h"
#include "dbread/text.h"

namespace dbread {
namespace {

// The bucket table is 65538 four-byte values ahead of the per-entry path offsets. Here only the
// 65521 bucket starts are read, plus the value after them, the entry count, which ends the last
// bucket.
constexpr std::uint32_t kBucketValues = 65538;
constexpr std::uint32_t kBucketTableBytes = 4 * kBucketValues;  // 0x40008
// Files of 4 GiB or more are refused, so every offset in the file fits in 32 bits.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 32;

bool Fits(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t size) {
    // Compares size with the room left after offset rather than adding the two, so the test cannot
    // overflow.
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

std::span<const std::uint8_t> Section(const DatabaseImage& image, std::uint32_t offset,
                                      std::uint32_t size) {
    // Does no bounds check itself. Each section it is used for was placed inside the image by the
    // checks made at open.
    return image.bytes.subspan(offset, size);
}

std::span<const std::uint8_t> BucketSection(const DatabaseImage& image) {
    return Section(image, image.addressIndex.bucketOffset, image.addressIndex.bucketSize);
}

bool CheckAddressIndex(DatabaseImage& image, std::string& error) {
    const std::uint32_t at = image.layout.header.addressIndexDescriptorOffset;
    // This is in bounds because CheckTables put the descriptor inside the 512-byte header block
    // and required the file to reach at least that far.
    image.addressIndex =
        DecodeAddressIndexDescriptor(image.bytes.subspan(at).first<kAddressIndexDescriptorSize>());
    const AddressIndexDescriptor& d = image.addressIndex;
    if ((d.kind & 0x3F) != 5 || d.number != 1) {
        error = "address index: wrong descriptor";
        return false;
    }
    // The bucket section must hold the whole bucket table plus a whole number of four-byte path
    // offsets, one for each entry.
    if (d.bucketSize < kBucketTableBytes || (d.bucketSize - kBucketTableBytes) % 4 != 0 ||
        !Fits(image.bytes, d.bucketOffset, d.bucketSize) ||
        !Fits(image.bytes, d.keyOffset, d.keySize) ||
        !Fits(image.bytes, d.pathOffset, d.pathSize)) {
        error = "address index: sections outside the file";
        return false;
    }
    // For example, a bucket size of 0x40008 + 40 gives 10 entries. That needs 60 key bytes: 4-byte
    // addresses, then 2-byte categories. The path section needs at least 258 bytes: 256 reserved
    // plus the two trailing bytes that readers exclude.
    const std::uint32_t count = (d.bucketSize - kBucketTableBytes) / 4;
    if (d.keySize != 6 * std::uint64_t{count} || d.pathSize < kIndexPathReserved + 2) {
        error = "address index: section sizes do not agree";
        return false;
    }
    auto buckets = BucketSection(image);
    // The value after the last bucket start must equal the count derived from the section size.
    if (Get32(buckets, 4 * kIndexBucketCount) != count) {
        error = "address index: entry count does not agree";
        return false;
    }
    // Bucket starts never decrease and end at the entry count (checked above).
    const std::uint8_t* p = buckets.data();
    std::uint32_t previous = 0;
    for (std::uint32_t b = 0; b < kIndexBucketCount; ++b, p += 4) {
        // Each bucket start is assembled low byte first.
        const std::uint32_t first = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
        if (first < previous) {
            error = "address index: bucket starts out of order";
            return false;
        }
        previous = first;
    }
    // A last start no greater than count keeps every bucket's range [first, end) within the
    // entries, so FindEntryNumber indexes keys without further checks.
    if (previous > count) {
        error = "address index: bucket starts out of order";
        return false;
    }
    // Set only after every check passes, and ReadAddressEntryView bounds entry numbers by it.
    image.addressEntries = count;
    return true;
}

bool CheckNameIndex(DatabaseImage& image, std::string& error) {
    const std::uint32_t at = image.layout.header.nameIndexDescriptorOffset;
    image.nameIndex =
        DecodeNameIndexDescriptor(image.bytes.subspan(at).first<kNameIndexDescriptorSize>());
    const NameIndexDescriptor& d = image.nameIndex;
    if ((d.kind & 0x3F) != 5 || d.number != 2) {
        error = "name index: wrong descriptor";
        return false;
    }
    // Only the offset array is checked here. The pool entries they point to are checked when each
    // one is read.
    if (!Fits(image.bytes, d.offset, d.sectionSize) || 4 * std::uint64_t{d.count} > d.sectionSize) {
        error = "name index: section outside the file";
        return false;
    }
    return true;
}

// The path text a key is made from: after blanks and tabs, up to a byte of 32 or below or
// a ','.
std::string_view PathText(std::string_view path) {
    // For example, "  /a/b,c d" yields "/a/b".
    std::size_t i = 0;
    while (i < path.size() && (path[i] == ' ' || path[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < path.size() && static_cast<std::uint8_t>(path[j]) > 32 && path[j] != ',') ++j;
    return path.substr(i, j - i);
}

}  // namespace

bool OpenImage(std::span<const std::uint8_t> bytes, DatabaseImage& image, std::string& error) {
    // Reset first so a failed open leaves nothing from a previous image.
    image = DatabaseImage{};
    image.bytes = bytes;
    if (bytes.size() < kHeaderSize) {
        error = "file too short for a database header";
        return false;
    }
    const FileHeader header = DecodeHeader(bytes.first<kHeaderSize>());
    // The short-circuit matters: the descriptors are sliced only after CheckHeader has shown they
    // lie within the file.
    if (!CheckHeader(header, bytes.size(), error) ||
        !CheckTables(header,
                     bytes.subspan(header.tableDescriptorOffset).first<2 * kTableDescriptorSize>(),
                     bytes.size(), image.layout, error))
        return false;
    // An index that is not built is not checked. Lookups in it then report kAbsent, and reads
    // report no such entry.
    image.addressIndexBuilt = header.addressIndexBuilt != 0;
    image.nameIndexBuilt = header.nameIndexBuilt != 0;
    return (!image.addressIndexBuilt || CheckAddressIndex(image, error)) &&
           (!image.nameIndexBuilt || CheckNameIndex(image, error));
}

bool LoadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    struct stat st {};
    // stat comes first so that directories, devices and files of 4 GiB or more are refused before
    // any allocation.
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": cannot open";
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) >= kMaxFileSize) {
        error = path + ": not a database file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized from stat. If the file is shorter by the time it is read, the read fails
    // and "cannot read" is reported.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()))) {
        error = path + ": cannot read";
        return false;
    }
    return true;
}

bool ReadAddressEntryView(const DatabaseImage& image, std::uint32_t number, AddressEntryView& entry,
                          std::string& error) {
    entry = AddressEntryView{};
    const std::uint32_t count = image.addressEntries;
    if (!image.addressIndexBuilt || number >= count) {
        error = "address index: no such entry";
        return false;
    }
    auto keys = Section(image, image.addressIndex.keyOffset, image.addressIndex.keySize);
    auto paths = Section(image, image.addressIndex.pathOffset, image.addressIndex.pathSize);
    entry.number = number;
    // With a count of 10 and number 3, the address is at key byte 12, the categories at 40 + 6 =
    // 46, and the path offset at 0x40008 + 12 in the bucket section.
    entry.address = Get32(keys, 4 * std::size_t{number});
    entry.categories = Get16(keys, 4 * std::size_t{count} + 2 * std::size_t{number});
    entry.pathOffset = Get32(BucketSection(image), kBucketTableBytes + 4 * std::size_t{number});
    // An entry without paths returns with empty items and a longestKey of 0.
    if (entry.pathOffset == kNoIndexPath) return true;

    // Path data: the longest key length, items (k, kind, categories, k key bytes), a 0.
    const std::size_t end = paths.size() - 2;
    const std::size_t start = entry.pathOffset;
    // Offsets below 256 are reserved, so they cannot be the start of an entry's path data.
    if (start < kIndexPathReserved || start >= end) {
        error = Printf("address index: entry %u: path offset out of range", number);
        return false;
    }
    // This is taken as stored and not compared with the items' lengths.
    entry.longestKey = paths[start];
    std::size_t p = start + 1;
    while (true) {
        if (p >= end) {
            error = Printf("address index: entry %u: path data runs past its section", number);
            return false;
        }
        const std::uint8_t k = paths[p];
        if (k == 0) break;
        // An item is a 4-byte head plus k key bytes and must end before `end`, which leaves room
        // for the terminating 0.
        if (p + 4 + k > end) {
            error = Printf("address index: entry %u: path item runs past its section", number);
            return false;
        }
        p += 4 + k;
    }
    // The span covers the items without the leading length byte or the final 0, which is the form
    // NextIndexPathItem walks.
    entry.items = paths.subspan(start + 1, p - start - 1);
    return true;
}

bool NextIndexPathItem(std::span<const std::uint8_t>& rest, PathItemView& item) {
    // Returns false without advancing at the end of the items, at a 0 length, or when an item
    // would run past the span.
    if (rest.size() < 4 || rest[0] == 0 || rest.size() < 4 + std::size_t{rest[0]}) return false;
    const std::size_t k = rest[0];
    item.kind = rest[1];
    item.categories = Get16(rest, 2);
    // The key is a view into the image, while ReadAddressEntry copies it into its own storage.
    item.key = rest.subspan(4, k);
    rest = rest.subspan(4 + k);
    return true;
}

bool ReadAddressEntry(const DatabaseImage& image, std::uint32_t number, AddressEntry& entry,
                      std::string& error) {
    entry = AddressEntry{};
    AddressEntryView view;
    if (!ReadAddressEntryView(image, number, view, error)) return false;
    entry.number = view.number;
    entry.address = view.address;
    entry.categories = view.categories;
    entry.pathOffset = view.pathOffset;
    entry.longestKey = view.longestKey;
    PathItemView item;
    // ReadAddressEntryView has already bounded every item, so this loop stops only at the end of
    // the items.
    for (auto rest = view.items; NextIndexPathItem(rest, item);)
        entry.items.push_back({item.kind, item.categories, {item.key.begin(), item.key.end()}});
    return true;
}

bool ReadNameEntry(const DatabaseImage& image, std::uint32_t position, NameEntry& entry,
                   std::string& error) {
    entry = NameEntry{};
    const NameIndexDescriptor& d = image.nameIndex;
    if (!image.nameIndexBuilt || position >= d.count) {
        error = "name index: no such entry";
        return false;
    }
    auto section = Section(image, d.offset, d.sectionSize);
    // Pool offsets count from the end of the count four-byte offsets, not from the section start.
    auto pool = section.subspan(4 * std::size_t{d.count});
    const std::uint32_t offset = Get32(section, 4 * std::size_t{position});
    // The first test makes pool[offset] readable before it is used as a length. A pool entry is a
    // length n, a flag byte, 2 bytes of categories and n key bytes, and n + 5 bytes must fit. For
    // example, n = 9 needs 14 bytes.
    if (!Fits(pool, offset, 4) || !Fits(pool, offset, std::size_t{pool[offset]} + 5)) {
        error = Printf("name index: entry %u outside the name pool", position);
        return false;
    }
    const std::uint8_t n = pool[offset];
    entry.position = position;
    entry.poolOffset = offset;
    entry.flags = pool[offset + 1];
    entry.categories = Get16(pool, offset + 2);
    entry.key.assign(pool.begin() + offset + 4, pool.begin() + offset + 4 + n);
    return true;
}

namespace {

// The number of the first entry of the address in its bucket.
Lookup FindEntryNumber(const DatabaseImage& image, std::uint32_t address, std::uint32_t& number) {
    // Scans the address's bucket in order and returns the first entry whose key matches, so a
    // later duplicate is never reached.
    if (!image.addressIndexBuilt) return Lookup::kAbsent;
    auto buckets = BucketSection(image);
    auto keys = Section(image, image.addressIndex.keyOffset, image.addressIndex.keySize);
    const std::uint32_t b = AddressIndexBucket(address);
    // For the last bucket, b + 1 is 65521, which reads the entry count as the bucket's end.
    const std::uint32_t first = Get32(buckets, 4 * b), end = Get32(buckets, 4 * (b + 1));
    for (std::uint32_t e = first; e < end; ++e) {
        if (Get32(keys, 4 * std::size_t{e}) != address) continue;
        number = e;
        return Lookup::kFound;
    }
    return Lookup::kAbsent;
}

}  // namespace

Lookup FindAddress(const DatabaseImage& image, std::uint32_t address, AddressEntry& entry,
                   std::string& error) {
    std::uint32_t number = 0;
    const Lookup found = FindEntryNumber(image, address, number);
    // kAbsent is passed through unchanged, and kCorrupt is reported only when reading the found
    // entry fails.
    if (found != Lookup::kFound) return found;
    return ReadAddressEntry(image, number, entry, error) ? Lookup::kFound : Lookup::kCorrupt;
}

Lookup FindAddressView(const DatabaseImage& image, std::uint32_t address, AddressEntryView& entry,
                       std::string& error) {
    std::uint32_t number = 0;
    const Lookup found = FindEntryNumber(image, address, number);
    if (found != Lookup::kFound) return found;
    return ReadAddressEntryView(image, number, entry, error) ? Lookup::kFound : Lookup::kCorrupt;
}

Lookup FindName(const DatabaseImage& image, std::span<const std::uint8_t> key, NameEntry& entry,
                std::string& error) {
    if (!image.nameIndexBuilt) return Lookup::kAbsent;
    const NameIndexDescriptor& d = image.nameIndex;
    auto section = Section(image, d.offset, d.sectionSize);
    auto pool = section.subspan(4 * std::size_t{d.count});
    // A binary search over positions ordered by unsigned byte comparison, so `key` must already be
    // in stored form, for example the bytes from MakeNameKey.
    std::uint32_t low = 0, high = d.count;
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        // Compared where it lies; the entry is read out only when found.
        const std::uint32_t offset = Get32(section, 4 * std::size_t{mid});
        // Offsets are not validated at open, so each one probed is checked here.
        if (!Fits(pool, offset, 4) || !Fits(pool, offset, std::size_t{pool[offset]} + 5)) {
            error = Printf("name index: entry %u outside the name pool", mid);
            return Lookup::kCorrupt;
        }
        const auto stored = pool.subspan(offset + 4, pool[offset]);
        if (std::lexicographical_compare(stored.begin(), stored.end(), key.begin(), key.end())) {
            low = mid + 1;
        } else if (std::lexicographical_compare(key.begin(), key.end(), stored.begin(),
                                                stored.end())) {
            high = mid;
        } else {
            // On an exact match that position is returned, and if keys repeat, which of them is
            // returned depends on the search path.
            return ReadNameEntry(image, mid, entry, error) ? Lookup::kFound : Lookup::kCorrupt;
        }
    }
    return Lookup::kAbsent;
}

std::vector<std::uint8_t> PathKeyText(std::string_view path) {
    const std::string_view text = PathText(path);
    // Unlike a name key, this is not cut to a length limit, and it has no lead byte.
    std::vector<std::uint8_t> key(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        key[i] = static_cast<std::uint8_t>(text[i]) | 0x20;
    return key;
}

std::vector<std::uint8_t> PathKeySegments(std::string_view path) {
    constexpr std::size_t kMaxKey = 4096;
    std::string_view text = PathText(path);
    // Only one leading '/' is dropped, so "//a" still starts with an empty segment.
    if (!text.empty() && text.front() == '/') text.remove_prefix(1);
    // Made in place and copied out once: a decision makes one for every URL.
    std::array<std::uint8_t, kMaxKey> key;
    std::size_t size = 0;
    auto append = [&](std::uint32_t v) {
        // At most 1024 values fit, and any further ones are silently dropped.
        if (size + 4 > kMaxKey) return;
        for (int i = 0; i < 4; ++i) key[size++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const auto& table = CrcTable();
    // The CRC is never reset at a '/', so each value covers every non-slash byte before it. For
    // example, "/A/b" yields crc("a") then crc("ab"), and "a//b" repeats crc("a").
    std::uint32_t crc = 0;
    bool pending = false;  // bytes since the last '/'
    for (char ch : text) {
        if (ch == '/') {
            append(crc);
            pending = false;
            continue;
        }
        const auto c = static_cast<std::uint8_t>(base::ToLower(ch));
        // A table-driven CRC update over lowered bytes, starting from 0 with no final inversion.
        crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
        pending = true;
    }
    // The text after the last '/' adds one more value, while a trailing '/' adds none.
    if (pending) append(crc);
    return std::vector<std::uint8_t>(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(size));
}

std::vector<std::string> DomainKeys(std::string_view name) {
    // The whole name: a stored key is cut to 63 bytes, but the parents of a longer name are
    // the labels at its end.
    std::string text = NameKeyText(name, std::string::npos);
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty()) return {};

    std::vector<std::string> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        // Empty labels, as in "a..b", are kept as empty strings.
        labels.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Dotted numbers keep their order; other names are reversed by label (as the builder
    // stores them).
    if (!IsDottedNumbers(text)) std::reverse(labels.begin(), labels.end());

    std::vector<std::string> keys;
    std::string key;
    for (const std::string& l : labels) {
        if (&l != &labels.front()) key += '.';
        key += l;
        keys.push_back(key);
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
}

}  // namespace dbread
