/*
 * Builds the keys names are stored under, decodes the fixed-size header and descriptors, and
 * checks that a file's layout is usable. An opener decodes the 80-byte header with DecodeHeader
 * and passes it to CheckHeader, which checks only the magic, version, descriptor count and the
 * place of the two table descriptors. Only after that passes can those two descriptors be sliced
 * out safely and handed to CheckTables, which fills a FileLayout and checks every table area, the
 * alias area and the places of the index descriptors. The decoders read fields at the offsets in
 * the fields namespace and validate nothing themselves. NameKeyText is shared by MakeNameKey and
 * by callers that need the key text without the 63-byte cut.
 */
#include "dbread/record_format.h"

#include <algorithm>
#include <iterator>

#include "dbread/bytes.h"

namespace dbread {

using namespace fields;

// ---- Keys ----

std::string NameKeyText(std::string_view name, std::size_t limit) {
    std::string text;
    std::size_t i = 0;
    // Skips a leading run of bytes 1..32. A 0 byte is not skipped, and because it is at most 32 it
    // ends the key at once, giving an empty text.
    while (i < name.size() && static_cast<std::uint8_t>(name[i]) >= 1 &&
           static_cast<std::uint8_t>(name[i]) <= 32)
        ++i;
    for (; i < name.size() && text.size() < limit; ++i) {
        const std::uint8_t c = static_cast<std::uint8_t>(name[i]);
        // The key ends at the first byte of 32 or below after the leading run, so "  ab cd" yields
        // "ab".
        if (c <= 32) break;
        text += static_cast<char>(c | 0x20);
    }
    return text;
}

NameKey MakeNameKey(std::string_view name, std::uint16_t flags) {
    NameKey key;
    std::size_t limit = kMaxNameKeyLength;
    // The 0xFF lead byte counts against the 63-byte limit, so the text that follows it is cut to
    // 62 bytes.
    if (flags & kFlagOpposite) {
        key.bytes.push_back(0xFF);
        limit -= 1;
    }
    const std::string text = NameKeyText(name, limit);
    key.bytes.insert(key.bytes.end(), text.begin(), text.end());
    // A 32-bit rotate-left-by-5-and-add over every stored byte, the 0xFF lead included, with
    // wrapping addition. For example, for "ab": 0 gives 0x61, then (0x61 << 5) + 0x62 gives 0xC82.
    for (std::uint8_t c : key.bytes) key.hash = ((key.hash << 5) | (key.hash >> 27)) + c;
    return key;
}

bool IsDottedNumbers(std::string_view name) {
    unsigned value = 0;
    for (char c : name) {
        if (c >= '0' && c <= '9') {
            // Capping at 1000 keeps a long run of digits from overflowing while still failing the
            // 255 test at the next '.'.
            value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
        } else if (c == '.') {
            if (value > 255) return false;
            value = 0;
        } else {
            return false;
        }
    }
    return true;
}

// ---- Layout ----

FileHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> b) {
    FileHeader h;
    // The first two bytes are taken as characters for CheckHeader's magic test. The fieldN members
    // are decoded but checked nowhere in this file.
    h.magic = {static_cast<char>(b[0]), static_cast<char>(b[1])};
    h.version = Get16(b, kHVersion);
    h.field4 = Get16(b, kHField4);
    h.handle = Get16(b, kHHandle);
    h.created = Get32(b, kHCreated);
    h.created2 = Get32(b, kHCreated2);
    h.headerBlockSize = Get32(b, kHBlockSize);
    h.field20 = Get32(b, kHField20);
    h.tableAreaEnd = Get32(b, kHTableEnd);
    h.field40 = Get16(b, kHField40);
    h.tableCount = Get16(b, kHTableCount);
    h.field44 = Get16(b, kHField44);
    h.tableDescriptorOffset = Get32(b, kHTableDesc);
    h.addressIndexBuilt = Get16(b, kHAddrBuilt);
    h.addressIndexCount = Get16(b, kHAddrCount);
    h.addressIndexDescriptorOffset = Get32(b, kHAddrDesc);
    h.nameIndexBuilt = Get16(b, kHNameBuilt);
    h.nameIndexCount = Get16(b, kHNameCount);
    h.nameIndexDescriptorOffset = Get32(b, kHNameDesc);
    h.aliasCount = Get16(b, kHAliasCount);
    h.aliasOffset = Get32(b, kHAliasOffset);
    return h;
}

// Copies fields only. Kind, number, sizes and offsets are judged by CheckTables, not here.
TableDescriptor DecodeTableDescriptor(std::span<const std::uint8_t, kTableDescriptorSize> b) {
    TableDescriptor d;
    d.kind = b[kDKind];
    d.number = b[kDNumber];
    d.size = Get16(b, kDSize);
    d.stamp = Get32(b, kDStamp);
    d.bucketOffset = Get32(b, kDBuckets);
    d.recordOffset = Get32(b, kDRecords);
    d.recordAreaSize = Get32(b, kDRecordBytes);
    d.nextSlotOffset = Get32(b, kDNextSlotOffset);
    d.recordAreaSize2 = Get32(b, kDRecordBytes2);
    d.capacity = Get32(b, kDCapacity);
    d.inUse = Get32(b, kDInUse);
    d.unusedLeft = Get32(b, kDUnusedLeft);
    d.nextUnused = Get32(b, kDNextUnused);
    d.freeListLength = Get32(b, kDFreeLength);
    d.freeListHead = Get32(b, kDFreeHead);
    d.pathOffset = Get32(b, kDPathOffset);
    d.pathSize = Get32(b, kDPathSize);
    d.pathUsed = Get32(b, kDPathUsed);
    d.pathFree = Get32(b, kDPathFree);
    d.recordSize = Get16(b, kDRecordSize);
    d.keyOffset = Get16(b, kDKeyOffset);
    d.keySize = Get16(b, kDKeySize);
    return d;
}

AddressIndexDescriptor DecodeAddressIndexDescriptor(
    std::span<const std::uint8_t, kAddressIndexDescriptorSize> b) {
    // Kind, number and size come from bytes 0, 1 and 2, as in a table descriptor. The two index
    // descriptors share only the mask offset.
    AddressIndexDescriptor d;
    d.kind = b[0];
    d.number = b[1];
    d.size = Get16(b, 2);
    d.mask = Get16(b, kIMask);
    d.bucketOffset = Get32(b, kIBucketOff);
    d.bucketSize = Get32(b, kIBucketSize);
    d.keyOffset = Get32(b, kIKeyOff);
    d.keySize = Get32(b, kIKeySize);
    d.pathOffset = Get32(b, kIPathOff);
    d.pathSize = Get32(b, kIPathSize);
    return d;
}

NameIndexDescriptor DecodeNameIndexDescriptor(
    std::span<const std::uint8_t, kNameIndexDescriptorSize> b) {
    NameIndexDescriptor d;
    d.kind = b[0];
    d.number = b[1];
    d.size = Get16(b, 2);
    d.mask = Get16(b, kIMask);
    d.count = Get16(b, kINameCount);
    d.offset = Get32(b, kINameOff);
    d.sectionSize = Get32(b, kINameSize);
    return d;
}

// The tests run in order and the first failure sets `why`. Passing guarantees that both table
// descriptors can be sliced from the file.
bool CheckHeader(const FileHeader& h, std::uint64_t fileSize, std::string& why) {
    if (h.magic[0] != 'V' || h.magic[1] != 'D') {
        why = "not a database file (no \"VD\" magic)";
    } else if (h.version != 0x0100) {
        why = "unknown format version";
    } else if (h.tableCount < 2) {
        why = "fewer than two table descriptors";
    } else if (h.tableDescriptorOffset < kHeaderSize ||
               std::uint64_t{h.tableDescriptorOffset} + 2 * kTableDescriptorSize >
                   std::min<std::uint64_t>(fileSize, kHeaderBlockSize)) {
        // Widened to 64 bits so a huge offset cannot wrap. For example, offset 80 ends at 236,
        // which is allowed, while offset 400 ends at 556, past the 512-byte block, and fails.
        why = "table descriptors outside the header block";
    } else {
        return true;
    }
    return false;
}

bool CheckTables(const FileHeader& h,
                 std::span<const std::uint8_t, 2 * kTableDescriptorSize> descriptors,
                 std::uint64_t fileSize, FileLayout& layout, std::string& why) {
    // Reset first so nothing from an earlier file survives in `layout`. On failure it may still
    // hold part of this file's descriptors.
    layout = FileLayout{};
    layout.header = h;
    // Records which table numbers were seen, so two descriptors that share a number fail the check
    // below even though each passed its own kind test.
    bool seen[2] = {false, false};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto d = DecodeTableDescriptor(
            descriptors.subspan(i * kTableDescriptorSize).first<kTableDescriptorSize>());
        // Only the low six bits of kind are compared, and the top two bits may hold anything.
        if ((d.kind & 0x3F) != 3 || (d.number != 1 && d.number != 2)) {
            why = "a table descriptor of the wrong kind";
            return false;
        }
        // This is the descriptor's place in the file, kept by table number whatever order the two
        // descriptors appear in.
        const std::uint32_t offset =
            h.tableDescriptorOffset + static_cast<std::uint32_t>(i * kTableDescriptorSize);
        seen[d.number - 1] = true;
        if (d.number == 1) {
            layout.address = d;
            layout.addressDescriptorOffset = offset;
        } else {
            layout.name = d;
            layout.nameDescriptorOffset = offset;
        }
    }
    if (!seen[0] || !seen[1]) {
        why = "the address table or the name table is missing";
        return false;
    }

    const std::uint64_t end = h.tableAreaEnd;
    // Every area below must lie in [512, end), so the table area must start no lower than the
    // header block's end and stay within the file.
    if (end < kHeaderBlockSize || end > fileSize) {
        why = "the table area runs past the end of the file";
        return false;
    }
    // An area [offset, offset + size) must lie between the header block and the table
    // area's end.
    auto inside = [end](std::uint64_t offset, std::uint64_t size) {
        // Both operands are 64-bit, so offset + size cannot wrap even for 32-bit values near their
        // limit.
        return offset >= kHeaderBlockSize && offset + size <= end;
    };
    for (int i = 0; i < 2; ++i) {
        const TableDescriptor& d = i == 0 ? layout.address : layout.name;
        const char* table = i == 0 ? "address table: " : "name table: ";
        const std::uint32_t recordSize = i == 0 ? kAddressRecordSize : kNameRecordSize;
        const std::uint32_t maxCapacity = i == 0 ? kMaxAddressCapacity : kMaxNameCapacity;
        // For example, a name table with capacity 1000 needs a record area of exactly 78000 bytes.
        const std::uint64_t records = std::uint64_t{d.capacity} * recordSize;
        std::string problem;
        if (d.recordSize != recordSize) {
            problem = "wrong record size";
        } else if (d.capacity > maxCapacity || d.recordAreaSize != records) {
            problem = "capacity and record area do not agree";
        } else if (!inside(d.bucketOffset, std::uint64_t{kUsedBuckets} * 4) ||
                   !inside(d.recordOffset, records)) {
            // The bucket array is 65536 four-byte entries, so 262144 bytes must fit.
            problem = "buckets or records outside the table area";
        } else if (d.nextUnused > d.capacity || d.unusedLeft > d.capacity - d.nextUnused ||
                   d.inUse > d.nextUnused ||
                   d.nextSlotOffset != d.recordOffset + std::uint64_t{d.nextUnused} * recordSize) {
            // Because the test before it fails first, capacity - nextUnused never underflows. For
            // example, an address table at recordOffset 1024 with nextUnused 10 must have
            // nextSlotOffset 1204.
            problem = "record counts out of range";
        } else if (d.freeListLength > d.nextUnused ||
                   (d.freeListLength != 0 && d.freeListHead >= d.nextUnused)) {
            // The head is tested only when the list is non-empty, and it must name a slot already
            // handed out.
            problem = "free list out of range";
        } else if (i == 0 && (!inside(d.pathOffset, d.pathSize) || d.pathUsed > d.pathSize ||
                              d.pathFree > d.pathSize - d.pathUsed)) {
            // Only the address table (i == 0) has a path data area.
            problem = "path data area out of range";
        }
        if (!problem.empty()) {
            // The table name prefixes the reason, for example "name table: wrong record size".
            why = table + problem;
            return false;
        }
    }
    // The count is capped by both 65535 and the address capacity. The area is sized for capacity
    // pairs of 8 bytes whatever the count is.
    const std::uint32_t aliasLimit = std::min(kMaxAliasPairs, layout.address.capacity);
    if (h.aliasCount > aliasLimit ||
        !inside(h.aliasOffset, std::uint64_t{layout.address.capacity} * 8)) {
        why = "alias table out of range";
        return false;
    }
    // The index descriptors, like the table descriptors, live in the header block behind
    // the header, each in a place of its own: the engine writes all of them back.
    struct Span {
        std::uint64_t from, to;
    };
    // The three spans are checked even when the header marks an index as not built.
    const Span spans[] = {
        {h.tableDescriptorOffset,
         h.tableDescriptorOffset + 2 * std::uint64_t{kTableDescriptorSize}},
        {h.addressIndexDescriptorOffset,
         h.addressIndexDescriptorOffset + std::uint64_t{kAddressIndexDescriptorSize}},
        {h.nameIndexDescriptorOffset,
         h.nameIndexDescriptorOffset + std::uint64_t{kNameIndexDescriptorSize}}};
    for (std::size_t i = 0; i < std::size(spans); ++i) {
        // Each span must lie within [80, 512). The loop over k then tests it against the spans
        // before it, as half-open intervals, so touching ends do not count as overlap.
        bool bad = spans[i].from < kHeaderSize || spans[i].to > kHeaderBlockSize;
        for (std::size_t k = 0; k < i; ++k)
            bad = bad || (spans[i].from < spans[k].to && spans[k].from < spans[i].to);
        if (bad) {
            why = "descriptors overlap or lie outside the header block";
            return false;
        }
    }
    return true;
}

}  // namespace dbread
