/*
 * Owns the process's single plain-text image of USER.LST and maps list entries and domain records
 * to byte offsets within it. LoadSiteList unscrambles the file into the image, SaveSiteList
 * scrambles a copy back to disk, and every accessor goes through the offset functions, which clamp
 * indexes so reads and writes stay inside the image. ResetSiteLists restores the zero-filled image
 * and is registered as a state reset of the sitelists layer.
 */
#include "sitelists/site_list.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/descriptor.h"
#include "platform/files.h"
#include "platform/process_state.h"
#include "settings/file_catalogue.h"

namespace sitelists {
namespace {

SiteListState g_sites;

// USER.LST files longer than this are not read at all (the image holds 204800 bytes;
// a longer file is unscrambled whole with its own length, which needs it in memory).
constexpr std::int64_t kMaxLoadedFile = 64 * 1024 * 1024;

// An index out of range is a caller's bug: it is clamped rather than let loose.
std::size_t Clamp(int index, int limit) {
    // The limit must be at least 1; with limit 1024, index 1500 becomes 1023 and -3 becomes 0.
    return static_cast<std::size_t>(std::clamp(index, 0, limit - 1));
}

std::string TextAt(std::size_t offset, std::size_t maxLength) {
    const char* p = reinterpret_cast<const char*>(g_sites.image.data() + offset);
    // strnlen stops at maxLength, so a slot with no zero byte yields exactly maxLength characters.
    return std::string(p, strnlen(p, maxLength));
}

void StoreText(std::size_t offset, std::size_t room, std::string_view text) {
    char* p = reinterpret_cast<char*>(g_sites.image.data() + offset);
    // The whole room is zeroed first so a shorter new text leaves no tail of the old one; callers
    // keep the text shorter than the room so a terminator remains.
    std::memset(p, 0, room);
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = base::ToLower(text[i]);
}

}  // namespace

SiteListState& SiteLists() {
    return g_sites;
}
void ResetSiteLists() {
    g_sites = SiteListState{};
}
namespace {
const platform::StateReset kResetSiteLists{platform::StateLayer::kSitelists, &ResetSiteLists};
}  // namespace
std::span<std::uint8_t> SiteListImage() {
    return g_sites.image;
}

void LoadSiteList() {
    base::Descriptor f(
        settings::OpenCatalogueFile(settings::kFileUserList, settings::kModeReadWriteShared));
    if (!f.valid()) return;
    std::int64_t n = platform::FileSize(f.get());
    // A negative size means the size could not be read; either case leaves the image untouched.
    if (n < 0 || n > kMaxLoadedFile) return;

    auto& image = g_sites.image;
    if (n <= static_cast<std::int64_t>(kSiteListImageSize)) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        // A short read returns before anything is copied, so the image stays as it was.
        if (platform::ReadSome(f.get(), bytes) != n) return;
        std::copy(bytes.begin(), bytes.end(), image.begin());
        UnscrambleSiteList(std::span(image).first(bytes.size()));
    } else {
        // Longer than the image: unscramble it whole, keep what fits.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        if (platform::ReadSome(f.get(), bytes) != n) return;
        UnscrambleSiteList(bytes);
        std::copy_n(bytes.begin(), kSiteListImageSize, image.begin());
    }
    // For any length other than 204800 everything from 0x11000 on is zeroed: block 2 of both lists
    // and the domain table.
    if (n != static_cast<std::int64_t>(kSiteListImageSize))
        std::fill(image.begin() + kBlockOneEnd, image.end(), 0);
}

int SaveSiteList() {
    // The scramble works on a copy, so the in-memory image stays plain.
    std::vector<std::uint8_t> scrambled = g_sites.image;
    ScrambleSiteList(scrambled);
    return platform::WriteFileAtomically(settings::CatalogueFilePath(settings::kFileUserList),
                                         scrambled)
               ? 1
               : 0;
}

std::size_t SiteNameOffset(SiteList list, int index) {
    std::size_t i = Clamp(index, kEntriesPerList);
    bool approved = list == SiteList::kApproved;
    std::size_t base = i < kSlotsPerBlock ? (approved ? kApprovedNames1 : kRestrictedNames1)
                                          : (approved ? kApprovedNames2 : kRestrictedNames2);
    // Restricted entry 700 falls in block 2: 0x19800 + (700 - 512) * 64 = 0x1C700.
    return base + (i % kSlotsPerBlock) * kSlotSize;
}

std::size_t SiteAddressOffset(SiteList list, int index) {
    std::size_t i = Clamp(index, kEntriesPerList);
    bool approved = list == SiteList::kApproved;
    std::size_t base = i < kSlotsPerBlock
                           ? (approved ? kApprovedAddresses1 : kRestrictedAddresses1)
                           : (approved ? kApprovedAddresses2 : kRestrictedAddresses2);
    // Approved entry 5 gives 0x8000 + 5 * 4 = 0x8014.
    return base + (i % kSlotsPerBlock) * 4;
}

std::string SiteName(SiteList list, int index) {
    return TextAt(SiteNameOffset(list, index), kMaxSiteName);
}

int SetSiteName(SiteList list, int index, std::string_view text) {
    // An over-long text returns before the slot is touched.
    if (text.size() > kMaxSiteName) return 0;
    StoreText(SiteNameOffset(list, index), kSlotSize, text);
    return 1;
}

std::uint32_t SiteAddress(SiteList list, int index) {
    const std::uint8_t* p = g_sites.image.data() + SiteAddressOffset(list, index);
    // Bytes C0 A8 00 01 read as 0x0100A8C0, the address 192.168.0.1.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void SetSiteAddress(SiteList list, int index, std::uint32_t address) {
    std::uint8_t* p = g_sites.image.data() + SiteAddressOffset(list, index);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(address >> (8 * i));
}

int BlockEntryCount(SiteList list, int block) {
    // Any block other than 0 is treated as block 2.
    int first = block == 0 ? 0 : kSlotsPerBlock;
    int count = 0;
    // Counting stops at the first empty name, so entries after a gap are not counted.
    while (count < kSlotsPerBlock && g_sites.image[SiteNameOffset(list, first + count)] != 0)
        ++count;
    return count;
}

std::uint8_t DomainKindAt(int index) {
    // Byte 0 of a record is its kind; the text starts at byte 1.
    return g_sites.image[kDomainTable + Clamp(index, kDomainRecords) * kSlotSize];
}

std::string DomainPart(int index) {
    return TextAt(kDomainTable + Clamp(index, kDomainRecords) * kSlotSize + 1, kMaxDomainPart);
}

int SetDomainRecord(int index, std::uint8_t kind, std::string_view text) {
    if (text.size() > kMaxDomainPart) return 0;
    std::size_t offset = kDomainTable + Clamp(index, kDomainRecords) * kSlotSize;
    g_sites.image[offset] = kind;
    // The text gets 63 bytes of room, so the 62-character limit leaves a terminator.
    StoreText(offset + 1, kSlotSize - 1, text);
    return 1;
}

}  // namespace sitelists
