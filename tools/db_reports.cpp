/*
 * Formats two kinds of database image as text or JSON: the hashed address and name tables of a
 * DatabaseImage (header info, full dump, lookup of an address, a path and a name), and the bucket
 * rings of a DNSHASH.DAT image (info, dump, lookup). Reading and checking are left to dbread
 * functions such as ReadAddressEntry, FindName, CheckDnsHash and ForEachDnsRecord; on failure
 * their error text stays in `error` and the report returns false. The DatabaseImage reports append
 * to `out`, while every DNSHASH.DAT report replaces it and leaves it untouched when returning
 * false. JSON goes through one JsonWriter per report, where each Object or Array is closed by a
 * matching End.
 */
#include "tools/db_reports.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/hex.h"
#include "base/inet.h"
#include "base/json_writer.h"
#include "dbread/record_format.h"
#include "dbread/text.h"

namespace dbreports {

using namespace dbread;

namespace {

// ---- Text forms ----

bool Printable(std::span<const std::uint8_t> bytes) {
    // Printable here means a byte from space through '~'; quote and backslash count as printable,
    // and Quoted escapes them separately.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](std::uint8_t c) { return c >= 32 && c < 127; });
}

// A key as quoted text, bytes outside printable ASCII as \xHH.
std::string Quoted(std::span<const std::uint8_t> bytes) {
    std::string s = "\"";
    for (std::uint8_t c : bytes) {
        // Quote and backslash are escaped along with control and high bytes, so in the output
        // every backslash starts an escape and only the outer quotes delimit the key.
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            s += "\\x";
            base::AppendHexByte(s, c, base::HexCase::kLower);
        }
    }
    return s + "\"";
}

// A path key: text when printable, else hex in groups of 4 bytes (segment checksums).
std::string PathKeyForText(std::span<const std::uint8_t> key) {
    // An empty key counts as printable and so prints as a pair of quotes.
    if (Printable(key)) return Quoted(key);
    std::string s = "hex";
    for (std::size_t i = 0; i < key.size(); ++i) {
        // A space goes before every fourth byte counting from the first: a 6-byte key prints as
        // hex, a space, four bytes in hex, a space, then the last two bytes.
        if (i % 4 == 0) s += ' ';
        base::AppendHexByte(s, key[i], base::HexCase::kLower);
    }
    return s;
}

std::span<const std::uint8_t> AsBytes(std::string_view s) {
    // Reinterprets the characters in place; the span borrows the view's storage and must not
    // outlive it.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- Reports ----

void InfoText(const DatabaseImage& image, std::string& out) {
    // Prints the raw header fields, then both table descriptors, then each index section only when
    // its built flag is set; the header's index counts and offsets are printed even for an index
    // that is not built.
    const FileHeader& h = image.layout.header;
    out += Printf("file size: %zu bytes\n", image.bytes.size());
    out += "header:\n";
    out += Printf("  magic %c%c, version 0x%04x, field 4 0x%04x, handle %u\n", h.magic[0],
                  h.magic[1], h.version, h.field4, h.handle);
    out += Printf("  created %u (%u), header block %u, table area end 0x%08x\n", h.created,
                  h.created2, h.headerBlockSize, h.tableAreaEnd);
    out += Printf("  field 40 0x%04x, tables %u (field 44 %u) at %u\n", h.field40, h.tableCount,
                  h.field44, h.tableDescriptorOffset);
    out += Printf("  address index: %s, %u descriptor at %u\n",
                  image.addressIndexBuilt ? "built" : "not built", h.addressIndexCount,
                  h.addressIndexDescriptorOffset);
    out += Printf("  name index: %s, %u descriptor at %u\n",
                  image.nameIndexBuilt ? "built" : "not built", h.nameIndexCount,
                  h.nameIndexDescriptorOffset);
    out += Printf("  alias pairs: %u at 0x%08x\n", h.aliasCount, h.aliasOffset);
    // Index 0 is the address table and 1 the name table; only the address table's path data fields
    // are printed.
    for (int i = 0; i < 2; ++i) {
        const TableDescriptor& d = i == 0 ? image.layout.address : image.layout.name;
        const std::uint32_t at =
            i == 0 ? image.layout.addressDescriptorOffset : image.layout.nameDescriptorOffset;
        out += Printf("%s table (descriptor at %u): kind %u, number %u, size %u, stamp %u\n",
                      i == 0 ? "address" : "name", at, d.kind, d.number, d.size, d.stamp);
        out += Printf("  buckets at 0x%08x, records at 0x%08x (%u bytes of %u-byte records)\n",
                      d.bucketOffset, d.recordOffset, d.recordAreaSize, d.recordSize);
        out += Printf("  capacity %u, in use %u, never used %u, next slot %u at 0x%08x\n",
                      d.capacity, d.inUse, d.unusedLeft, d.nextUnused, d.nextSlotOffset);
        out += Printf("  free list %u (head %u), key at %u size %u\n", d.freeListLength,
                      d.freeListHead, d.keyOffset, d.keySize);
        if (i == 0)
            out += Printf("  path data at 0x%08x, size %u, used %u, free %u\n", d.pathOffset,
                          d.pathSize, d.pathUsed, d.pathFree);
    }
    if (image.addressIndexBuilt) {
        const AddressIndexDescriptor& d = image.addressIndex;
        // The entry count comes from the image, not from this descriptor.
        out += Printf("address index: mask 0x%04x, %u entries\n", d.mask, image.addressEntries);
        out +=
            Printf("  buckets at 0x%08x (%u bytes), keys at 0x%08x (%u), paths at 0x%08x (%u)\n",
                   d.bucketOffset, d.bucketSize, d.keyOffset, d.keySize, d.pathOffset, d.pathSize);
    } else {
        out += "address index: not built\n";
    }
    if (image.nameIndexBuilt) {
        const NameIndexDescriptor& d = image.nameIndex;
        out += Printf("name index: mask 0x%04x, %u entries at 0x%08x (%u bytes)\n", d.mask, d.count,
                      d.offset, d.sectionSize);
    } else {
        out += "name index: not built\n";
    }
}

// Writes one named object holding every descriptor field and closes it, so the caller must already
// have an object open to hold the key.
void TableJson(base::JsonWriter& j, std::string_view key, const TableDescriptor& d,
               std::uint32_t at) {
    j.Object(key)
        .Number("descriptor_offset", at)
        .Number("kind", d.kind)
        .Number("number", d.number)
        .Number("size", d.size)
        .Number("stamp", d.stamp)
        .Number("bucket_offset", d.bucketOffset)
        .Number("record_offset", d.recordOffset)
        .Number("record_area_size", d.recordAreaSize)
        .Number("next_slot_offset", d.nextSlotOffset)
        .Number("capacity", d.capacity)
        .Number("in_use", d.inUse)
        .Number("never_used", d.unusedLeft)
        .Number("next_slot", d.nextUnused)
        .Number("free_list_length", d.freeListLength)
        .Number("free_list_head", d.freeListHead)
        .Number("path_offset", d.pathOffset)
        .Number("path_size", d.pathSize)
        .Number("path_used", d.pathUsed)
        .Number("path_free", d.pathFree)
        .Number("record_size", d.recordSize)
        .Number("key_offset", d.keyOffset)
        .Number("key_size", d.keySize)
        .End();
}

void InfoJson(const DatabaseImage& image, std::string& out) {
    const FileHeader& h = image.layout.header;
    base::JsonWriter j(out);
    // The top-level object opened here stays open until the final End pair at the end of the
    // function.
    j.Object().Number("file_size", image.bytes.size());
    j.Object("header")
        .String("magic", std::string_view(h.magic.data(), 2))
        .Number("version", h.version)
        .Number("field4", h.field4)
        .Number("handle", h.handle)
        .Number("created", h.created)
        .Number("created2", h.created2)
        .Number("header_block_size", h.headerBlockSize)
        .Number("table_area_end", h.tableAreaEnd)
        .Number("field40", h.field40)
        .Number("table_count", h.tableCount)
        .Number("field44", h.field44)
        .Number("table_descriptor_offset", h.tableDescriptorOffset)
        .Number("address_index_built", h.addressIndexBuilt)
        .Number("address_index_descriptor_offset", h.addressIndexDescriptorOffset)
        .Number("name_index_built", h.nameIndexBuilt)
        .Number("name_index_descriptor_offset", h.nameIndexDescriptorOffset)
        .Number("alias_count", h.aliasCount)
        .Number("alias_offset", h.aliasOffset)
        .End();
    TableJson(j, "address_table", image.layout.address, image.layout.addressDescriptorOffset);
    TableJson(j, "name_table", image.layout.name, image.layout.nameDescriptorOffset);
    // Each index object is always written with its built flag; the other fields appear only when
    // it is built, and the End after the block closes the object either way.
    j.Object("address_index").Bool("built", image.addressIndexBuilt);
    if (image.addressIndexBuilt) {
        const AddressIndexDescriptor& d = image.addressIndex;
        j.Number("mask", d.mask)
            .Number("entries", image.addressEntries)
            .Number("bucket_offset", d.bucketOffset)
            .Number("bucket_size", d.bucketSize)
            .Number("key_offset", d.keyOffset)
            .Number("key_size", d.keySize)
            .Number("path_offset", d.pathOffset)
            .Number("path_size", d.pathSize);
    }
    j.End();
    j.Object("name_index").Bool("built", image.nameIndexBuilt);
    if (image.nameIndexBuilt) {
        const NameIndexDescriptor& d = image.nameIndex;
        j.Number("mask", d.mask)
            .Number("entries", d.count)
            .Number("offset", d.offset)
            .Number("size", d.sectionSize);
    }
    // Closes the name index object, then the top-level object.
    j.End().End();
}

// One entry: a line for the address (after `lead`), one per path item (after `indent`).
void EntryText(const AddressEntry& e, std::string& out, const char* lead, const char* indent) {
    // The bucket is recomputed from the address with AddressIndexBucket, not read from the entry.
    out += Printf("%s%s  categories 0x%04x  entry %u  bucket %u", lead,
                  base::DottedAddress(e.address).c_str(), e.categories, e.number,
                  AddressIndexBucket(e.address));
    // An entry with no path items ends its single line here; otherwise the line is finished with
    // the path offset and followed by one line per item.
    if (e.items.empty()) {
        out += "  no path data\n";
        return;
    }
    out += Printf("  path data at %u (longest key %u)\n", e.pathOffset, e.longestKey);
    for (const IndexPathItem& item : e.items)
        out += Printf("%s  path categories 0x%04x  key %s\n", indent, item.categories,
                      PathKeyForText(item.key).c_str());
}

void EntryJson(base::JsonWriter& j, const AddressEntry& e) {
    // The entry object stays open so the items array can nest inside it; the closing pair at the
    // end closes the array and then the entry.
    j.Object()
        .Number("entry", e.number)
        .String("address", base::DottedAddress(e.address))
        .Number("address_word", e.address)
        .Number("bucket", AddressIndexBucket(e.address))
        .Number("categories", e.categories)
        .Number("path_offset", e.pathOffset);
    j.Array("items");
    for (const IndexPathItem& item : e.items)
        j.Object()
            .Number("categories", item.categories)
            .Number("kind", item.kind)
            .String("key", item.key)
            .String("hex", base::HexBytes(item.key, base::HexCase::kLower))
            .End();
    j.End().End();
}

void NameText(const NameEntry& e, std::string& out, const char* indent) {
    out += Printf("%s%s  flags 0x%02x  categories 0x%04x  position %u\n", indent,
                  Quoted(e.key).c_str(), e.flags, e.categories, e.position);
}

void NameJson(base::JsonWriter& j, const NameEntry& e) {
    j.Object()
        .Number("position", e.position)
        .String("key", e.key)
        .String("hex", base::HexBytes(e.key, base::HexCase::kLower))
        .Number("flags", e.flags)
        .Number("categories", e.categories)
        .End();
}

// An empty part matches every whole, so an item with an empty key applies to any path; a part
// longer than the whole never matches, which also keeps std::equal within bounds.
bool StartsWith(std::span<const std::uint8_t> whole, std::span<const std::uint8_t> part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ---- DNSHASH.DAT ----

std::string TextName(std::string_view name) {
    // Unlike Quoted, space, DEL and backslash are escaped and no quotes are added, so each name
    // stays one unbroken token at the end of its dump line; a quote byte passes through unchanged.
    std::string out;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            base::AppendHexByte(out, b, base::HexCase::kLower);
        }
    }
    return out;
}

void RecordJson(base::JsonWriter& j, const DnsHashImage& image, std::uint32_t index,
                const DnsNameRecord& r) {
    j.Object()
        .Number("index", index)
        .String("name", r.Name())
        .String("address", base::DottedAddress(r.value))
        .Number("bucket", r.hash % image.header.bucketCount)
        .Number("next", r.next)
        .End();
}

std::string TextRecordLine(const DnsHashImage& image, std::uint32_t index, const DnsNameRecord& r) {
    // Column widths match the heading row written by DnsHashDumpText; 15 characters fit the
    // longest dotted address, 255.255.255.255.
    return Printf("%10u %10u %10u  %-15s  ", index, r.hash % image.header.bucketCount, r.next,
                  base::DottedAddress(r.value).c_str()) +
           TextName(r.Name()) + "\n";
}

}  // namespace

// The error argument is not used, and the result is always true.
bool ReportInfo(const DatabaseImage& image, ReportFormat format, std::string& out, std::string&) {
    if (format == ReportFormat::kJson)
        InfoJson(image, out);
    else
        InfoText(image, out);
    return true;
}

bool ReportDump(const DatabaseImage& image, ReportFormat format, std::string& out,
                std::string& error) {
    // Every entry is read before anything is written, so a read failure returns false with nothing
    // appended to out.
    std::vector<AddressEntry> addresses(image.addressEntries);
    for (std::uint32_t e = 0; e < image.addressEntries; ++e)
        if (!ReadAddressEntry(image, e, addresses[e], error)) return false;
    // With no name index built the list stays empty and no name is read.
    std::vector<NameEntry> names(image.nameIndexBuilt ? image.nameIndex.count : 0);
    for (std::uint32_t i = 0; i < names.size(); ++i)
        if (!ReadNameEntry(image, i, names[i], error)) return false;

    if (format == ReportFormat::kJson) {
        base::JsonWriter j(out);
        // The top-level object holds the address index object with its entries array; the first
        // End pair closes that array and object, and the final triple closes the name entries
        // array, the name index object and the top-level object.
        j.Object().Object("address_index").Bool("built", image.addressIndexBuilt);
        if (image.addressIndexBuilt) j.Number("mask", image.addressIndex.mask);
        j.Array("entries");
        for (const AddressEntry& e : addresses) EntryJson(j, e);
        j.End().End();
        j.Object("name_index").Bool("built", image.nameIndexBuilt);
        if (image.nameIndexBuilt) j.Number("mask", image.nameIndex.mask);
        j.Array("entries");
        for (const NameEntry& e : names) NameJson(j, e);
        j.End().End().End();
        return true;
    }
    if (image.addressIndexBuilt)
        out += Printf("address index: %u entries, mask 0x%04x\n", image.addressEntries,
                      image.addressIndex.mask);
    else
        out += "address index: not built\n";
    // Entries are indented by two spaces and their path items by four.
    for (const AddressEntry& e : addresses) EntryText(e, out, "  ", "    ");
    if (image.nameIndexBuilt)
        out += Printf("name index: %zu entries, mask 0x%04x\n", names.size(), image.nameIndex.mask);
    else
        out += "name index: not built\n";
    for (const NameEntry& e : names) NameText(e, out, "  ");
    return true;
}

bool ReportLookup(const DatabaseImage& image, std::string_view query,
                  std::optional<std::string_view> path, ReportFormat format, std::string& out,
                  std::string& error) {
    const bool json = format == ReportFormat::kJson;
    // The writer is constructed even for text output, but is only written to when json is set.
    base::JsonWriter j(out);
    if (json) j.Object().String("query", query);

    std::uint32_t address = 0;
    // The address part runs only when the query parses as a dotted address; any other query goes
    // straight to the name index below.
    if (base::ParseDottedAddress(query, address)) {
        AddressEntry entry;
        const Lookup found = FindAddress(image, address, entry, error);
        // A corrupt index returns false at once, and whatever text or JSON was already appended
        // stays in out.
        if (found == Lookup::kCorrupt) return false;
        if (json) {
            j.Object("address")
                .String("address", base::DottedAddress(address))
                .Number("bucket", AddressIndexBucket(address))
                .Bool("found", found == Lookup::kFound);
            if (found == Lookup::kFound) EntryJson(j.Key("entry"), entry);
        } else if (!image.addressIndexBuilt) {
            out += "address index: not built\n";
        } else if (found == Lookup::kFound) {
            EntryText(entry, out, "address ", "  ");
        } else {
            out += Printf("address %s: not in the address index (bucket %u)\n",
                          base::DottedAddress(address).c_str(), AddressIndexBucket(address));
        }
        if (path) {
            // An item applies when its key leads the path's key, in either key form; text
            // keys are tried against the path with and without its leading '/'.
            const auto text = PathKeyText(*path);
            // bare drops one leading '/' from the text key; without a leading slash it equals
            // text, so the second test below just repeats the first.
            const std::span<const std::uint8_t> bare =
                !text.empty() && text.front() == '/' ? std::span(text).subspan(1) : std::span(text);
            const auto segments = PathKeySegments(*path);
            if (json) j.Object("path").String("path", *path).Array("matches");
            if (!json) out += Printf("path %s:", Quoted(AsBytes(*path)).c_str());
            bool any = false;
            // When the address was not found there are no items to test, so the path reports no
            // matches.
            for (std::size_t i = 0; found == Lookup::kFound && i < entry.items.size(); ++i) {
                const auto& key = entry.items[i].key;
                const char* form = nullptr;
                bool exact = false;
                // Tried in order, first match wins: with text /x and item key x, the full-text
                // test fails and the bare test matches with exact true; key x/ against text /x/y
                // matches bare only as a leading part.
                if (StartsWith(text, key)) {
                    form = "text";
                    exact = key.size() == text.size();
                } else if (StartsWith(bare, key)) {
                    form = "text";
                    exact = key.size() == bare.size();
                } else if (key.size() % 4 == 0 && StartsWith(segments, key)) {
                    form = "segments";
                    exact = key.size() == segments.size();
                } else {
                    continue;
                }
                any = true;
                if (json)
                    j.Object()
                        .Number("item", i)
                        .String("form", form)
                        .Bool("exact", exact)
                        .Number("categories", entry.items[i].categories)
                        .End();
                else
                    out += Printf(" item %zu (%s, %s, categories 0x%04x)", i, form,
                                  exact ? "whole path" : "leading part", entry.items[i].categories);
            }
            if (json) j.End().End();
            // In text the matches are appended to the path line, which is ended here.
            if (!json) out += any ? "\n" : " no path item matches\n";
        }
        // Closes the address object, whether or not a path was given.
        if (json) j.End();
    }

    // The name index: every key the name is stored under, plain and with the 0xFF lead byte.
    if (json) j.Array("names");
    std::vector<std::string> tried;
    bool anyName = false;
    // Each domain key from the query is tried twice, plain and with kFlagOpposite; JSON records
    // every attempt, while text prints only the hits.
    for (const std::string& domain : DomainKeys(query)) {
        for (std::uint16_t flags : {std::uint16_t{0}, kFlagOpposite}) {
            const NameKey key = MakeNameKey(domain, flags);
            NameEntry entry;
            const Lookup found = FindName(image, key.bytes, entry, error);
            if (found == Lookup::kCorrupt) return false;
            anyName = anyName || found == Lookup::kFound;
            if (json) {
                j.Object().String("key", key.bytes).Bool("found", found == Lookup::kFound);
                if (found == Lookup::kFound) NameJson(j.Key("entry"), entry);
                j.End();
            } else if (found == Lookup::kFound) {
                NameText(entry, out, "name ");
            } else if (flags == 0) {
                // Only plain keys are remembered for the miss message, which says that each one
                // was also tried with the lead byte.
                tried.push_back(Quoted(key.bytes));
            }
        }
    }
    // A miss message appears only when no key at all was found; when the index is not built, that
    // is reported instead.
    if (!json && !image.nameIndexBuilt) {
        out += "name index: not built\n";
    } else if (!json && !anyName) {
        std::string keys;
        // Joins the tried keys with a comma and a space, putting no separator before the first.
        for (const std::string& k : tried) keys += (keys.empty() ? "" : ", ") + k;
        out += Printf("name index: nothing for %s (keys %s, each also with the 0xff lead byte)\n",
                      Quoted(AsBytes(query)).c_str(), keys.c_str());
    }
    // Closes the names array, then the top-level object.
    if (json) j.End().End();
    return true;
}

// CheckDnsHash's summary supplies the used-bucket count and the longest ring, which the header
// does not hold.
bool DnsHashInfoText(const DnsHashImage& image, std::string& out, std::string& error) {
    DnsHashSummary s;
    if (!CheckDnsHash(image, s, error)) return false;
    const DnsHashHeader& h = image.header;
    // Assigns rather than appends, replacing whatever out held before.
    out = "DNS resolving database\n";
    out += Printf("magic          0x%04x\n", h.magic);
    out += Printf("record size    %u\n", h.recordSize);
    out += Printf("bucket table   offset %u, %u buckets, %u used\n", h.tableOffset, h.bucketCount,
                  s.bucketsUsed);
    out += Printf("record area    offset %u\n", h.recordOffset);
    out += Printf("records        %u\n", h.recordCount);
    out += Printf("name bytes     %u\n", h.nameBytes);
    out += Printf("longest ring   %u\n", s.longestRing);
    out += Printf("file size      %llu\n", static_cast<unsigned long long>(image.size));
    return true;
}

bool DnsHashInfoJson(const DnsHashImage& image, std::string& out, std::string& error) {
    DnsHashSummary s;
    if (!CheckDnsHash(image, s, error)) return false;
    const DnsHashHeader& h = image.header;
    std::string text;
    // A temporary writer fills a local string, which replaces out only once it is complete.
    base::JsonWriter(text)
        .Object()
        .Number("magic", h.magic)
        .Number("recordSize", h.recordSize)
        .Number("tableOffset", h.tableOffset)
        .Number("bucketCount", h.bucketCount)
        .Number("recordOffset", h.recordOffset)
        .Number("recordCount", h.recordCount)
        .Number("nameBytes", h.nameBytes)
        .Number("bucketsUsed", s.bucketsUsed)
        .Number("longestRing", s.longestRing)
        .Number("fileSize", image.size)
        .End();
    out = std::move(text);
    return true;
}

bool DnsHashDumpText(const DnsHashImage& image, std::string& out, std::string& error) {
    DnsHashSummary s;
    if (!CheckDnsHash(image, s, error)) return false;
    std::string text =
        Printf("%10s %10s %10s  %-15s  %s\n", "index", "bucket", "next", "address", "name");
    // The callback returns true to keep walking; if the walk fails, out is left unchanged and the
    // error comes from ForEachDnsRecord.
    if (!ForEachDnsRecord(image, error, [&](std::uint32_t i, const DnsNameRecord& r) {
            text += TextRecordLine(image, i, r);
            return true;
        }))
        return false;
    out = std::move(text);
    return true;
}

bool DnsHashDumpJson(const DnsHashImage& image, std::string& out, std::string& error) {
    DnsHashSummary s;
    if (!CheckDnsHash(image, s, error)) return false;
    std::string text;
    base::JsonWriter j(text);
    // The records array follows the bucket count inside the top-level object, and the final End
    // pair closes both.
    j.Object().Number("bucketCount", image.header.bucketCount).Array("records");
    if (!ForEachDnsRecord(image, error, [&](std::uint32_t i, const DnsNameRecord& r) {
            RecordJson(j, image, i, r);
            return true;
        }))
        return false;
    j.End().End();
    out = std::move(text);
    return true;
}

bool DnsHashLookupText(const DnsHashImage& image, std::string_view name, std::string& out,
                       std::string& error) {
    DnsLookupResult r;
    if (!LookupDnsName(image, name, r, error)) return false;
    // Only the first kDnsMaxName characters of the name are shown.
    out = "name     " + TextName(name.substr(0, kDnsMaxName)) + "\n";
    out += Printf("hash     0x%08x\n", r.hash);
    out += Printf("bucket   %u of %u\n", r.bucket, image.header.bucketCount);
    out += "ring    ";
    // Visited record indices are joined with arrows, so visits to 3 then 7 print ring followed by
    // 3 -> 7, and an empty ring prints (empty).
    if (r.visited.empty()) out += " (empty)";
    for (std::size_t i = 0; i < r.visited.size(); ++i)
        out += (i ? " -> " : " ") + std::to_string(r.visited[i]);
    out += "\n";
    if (r.found)
        out += Printf("found    record %u: ", r.index) + base::DottedAddress(r.record.value) + "\n";
    else
        out += "found    no\n";
    return true;
}

bool DnsHashLookupJson(const DnsHashImage& image, std::string_view name, std::string& out,
                       std::string& error) {
    DnsLookupResult r;
    if (!LookupDnsName(image, name, r, error)) return false;
    std::string text;
    base::JsonWriter j(text);
    j.Object()
        .String("name", name.substr(0, kDnsMaxName))
        .Number("hash", r.hash)
        .Number("bucket", r.bucket)
        .Array("ring");
    for (std::uint32_t index : r.visited) j.Number(index);
    j.End().Bool("found", r.found);
    // The matched record is written with the same fields as a dump record, its bucket included.
    if (r.found) RecordJson(j.Key("record"), image, r.index, r.record);
    j.End();
    out = std::move(text);
    return true;
}

}  // namespace dbreports
