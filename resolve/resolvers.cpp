/*
 * Turns site texts into IPv4 address words. A dotted address is answered directly; otherwise the
 * answer comes from the in-memory copy of IPADDR.LST, the DNS client or the system resolver.
 * ResolveEntry resolves one site with the system resolver under its own progress window.
 * ResolveAllSites deletes the cache file and passes every site entry through ResolveAndRecord,
 * which appends a record for each host it finds. LookupOrResolve tries the cache first and then
 * DNS, recording what it finds. Each network section is bracketed by StartSockets and StopSockets,
 * and AppendRecord and the rebuild drop the cached copy so the next lookup reads the file again.
 */
#include "resolve/resolvers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "platform/files.h"
#include "resolve/dns_client.h"
#include "resolve/socket_library.h"
#include "resources/string_table.h"
#include "settings/file_catalogue.h"
#include "sitelists/site_entries.h"
#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/progress.h"

namespace resolve {

using sitelists::SplitUrl;

namespace {

constexpr int kResolvingString = 3109;  // "Please Wait: Resolving %s"
// WSAStartup reads the low byte as the major and the high byte as the minor version, so 0x0101
// asks for Windows Sockets 1.1.
constexpr std::uint16_t kWinsockVersion = 0x0101;

void ShowNotResponding() {
    ui::MessageBox(0, resources::LoadStr(resources::kNotRespondingString),
                   resources::LoadStr(resources::kWinsockErrorString), ui::MB_OK);
}

// Also false when the WSAStartup entry is unbound, as it is with no library loaded.
bool StartSockets() {
    ws::WSADATA data{};
    return Sockets().WSAStartup && Sockets().WSAStartup(kWinsockVersion, &data) == 0;
}

void StopSockets() {
    if (Sockets().WSACleanup) Sockets().WSACleanup();
}

std::string ResolvingText(std::string_view site) {
    return resources::FormatText(resources::LoadStr(kResolvingString), site);
}

// The server list is reloaded only while the count is 0, and the new count is stored so later
// calls skip the reload. The result is false when the reload also finds none.
bool EnsureDnsServers() {
    auto& dns = DnsClient();
    if (dns.DnsServerCount == 0) dns.DnsServerCount = ReloadDnsServers();
    return dns.DnsServerCount != 0;
}

// Declared here because AppendRecord, above the cache state, has to drop that cache after writing.
void ForgetRecorded();

// Appends one record for `host` to IPADDR.LST (created when missing).
void AppendRecord(std::string_view host, const AddressList& list) {
    // A name of 80 characters or more would leave no terminator in the 80-byte name field, so such
    // hosts are not recorded.
    if (host.size() >= kRecordNameSize) return;
    // An existing file is opened for shared read-write; a missing one is created.
    int mode = settings::OpenCatalogueFile(settings::kFileIpAddrList, settings::kModeExists) > 0
                   ? settings::kModeReadWriteShared
                   : settings::kModeCreate;
    platform::FileHandle f(settings::OpenCatalogueFile(settings::kFileIpAddrList, mode));
    if (!f.valid()) return;
    // The name is zero-padded to 80 bytes, followed by each address word least significant byte
    // first. For example, 0x0100000A is written as 0A 00 00 01.
    std::array<std::uint8_t, kAddressRecordSize> record{};
    std::copy(host.begin(), host.end(), record.begin());
    for (int i = 0; i < kAddressWords; ++i)
        for (int b = 0; b < 4; ++b)
            record[kRecordNameSize + static_cast<std::size_t>(i) * 4 +
                   static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(list[static_cast<std::size_t>(i)] >> (8 * b));
    // The seek to the current size makes the write an append. A failed size or seek writes nothing
    // and leaves the cache as it was.
    std::int64_t end = platform::FileSize(f.get());
    if (end < 0 || !platform::SeekTo(f.get(), end)) return;
    platform::WriteAll(f.get(), record);
    // Called whatever WriteAll returned, so the next lookup reads the file again.
    ForgetRecorded();
}

// IPADDR.LST as read last: the first record of every host, by lower-case name. A database
// rebuild asks for each of its hosts in turn; the file is read again only when it changed.
struct RecordedAddresses {
    // Cleared by ForgetRecorded, which makes the next FindRecorded read the file again.
    bool loaded = false;
    std::uint64_t checkedInSnapshot = 0;  // the file search snapshot it was last checked in
    // The stat taken on the open handle when the file was read; SameFile compares it with a fresh
    // stat.
    struct stat identity {};
    // Keyed by the lower-cased host name.
    std::unordered_map<std::string, AddressList> hosts;
};
// The one cache that FindRecorded, LoadRecorded and ForgetRecorded all share.
RecordedAddresses g_recorded;

// After the console's own change to IPADDR.LST the next lookup reads it again.
void ForgetRecorded() {
    g_recorded.loaded = false;
}

// Device, inode, size and nanosecond modification time must all match for the file to count as
// unchanged.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads every whole record; a file that ends inside a record ends the reading there.
void LoadRecorded(int fd, const struct stat& identity) {
    // The cache is reset first, so a failed read leaves it empty and not loaded, and the next
    // lookup tries again.
    g_recorded = RecordedAddresses{};
    // The buffer is sized from the handle's stat; a negative size gives an empty buffer.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<off_t>(identity.st_size, 0)));
    long got = platform::ReadSome(fd, bytes);
    if (got < 0) return;
    // Only whole records are used. For example, 1300 bytes give 2 records (1184 bytes), and the
    // last 116 bytes are ignored.
    std::size_t whole = static_cast<std::size_t>(got) / kAddressRecordSize;
    for (std::size_t r = 0; r < whole; ++r) {
        const std::uint8_t* record = bytes.data() + r * kAddressRecordSize;
        const char* name = reinterpret_cast<const char*>(record);
        // strnlen stops at 80 bytes, so a record with no terminator does not run into its address
        // words.
        std::string host = base::ToLower(std::string_view(name, strnlen(name, kRecordNameSize)));
        if (g_recorded.hosts.count(host)) continue;  // the first record of a host wins
        AddressList list{};
        for (int i = 0; i < kAddressWords; ++i) {
            const std::uint8_t* p = record + kRecordNameSize + static_cast<std::size_t>(i) * 4;
            // Uses the same byte order that AppendRecord writes.
            list[static_cast<std::size_t>(i)] =
                static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        }
        g_recorded.hosts.emplace(std::move(host), list);
    }
    // The identity is kept only after the whole buffer has been parsed.
    g_recorded.identity = identity;
    g_recorded.loaded = true;
}

// Looks the host up in IPADDR.LST; true with `list` filled at the first match. The file
// is opened and read again only when it is not the one read last.
bool FindRecorded(std::string_view host, AddressList& list) {
    // Within a file search snapshot the file is checked once, as other files are.
    const std::uint64_t snapshot = platform::FileSearchSnapshotId();
    // A snapshot id of 0 means no snapshot, so the file is stat'ed on every call.
    if (!g_recorded.loaded || snapshot == 0 || g_recorded.checkedInSnapshot != snapshot) {
        struct stat identity {};
        const std::string path = settings::CatalogueFilePath(settings::kFileIpAddrList);
        // A missing file answers false and leaves the cache untouched.
        if (::stat(path.c_str(), &identity) != 0) return false;
        if (!g_recorded.loaded || !SameFile(g_recorded.identity, identity)) {
            platform::FileHandle f(settings::OpenCatalogueFile(settings::kFileIpAddrList,
                                                               settings::kModeReadDenyWrite));
            // The stat is taken again on the open handle so that the stored identity describes the
            // bytes actually read.
            if (!f.valid() || fstat(f.get(), &identity) != 0) return false;
            LoadRecorded(f.get(), identity);
        }
        // Reached only after a successful check, so a failure makes the next call in the same
        // snapshot check again.
        g_recorded.checkedInSnapshot = snapshot;
    }
    // Lower-casing the host matches the keys, so the lookup ignores letter case.
    auto it = g_recorded.hosts.find(base::ToLower(host));
    if (it == g_recorded.hosts.end()) return false;
    list = it->second;
    return true;
}

std::uint32_t Octets(const std::array<std::uint8_t, 4>& o) {
    return static_cast<std::uint32_t>(o[0]) | static_cast<std::uint32_t>(o[1]) << 8 |
           static_cast<std::uint32_t>(o[2]) << 16 | static_cast<std::uint32_t>(o[3]) << 24;
}

}  // namespace

// Copied into a std::string because gethostbyname needs a zero-terminated name.
int SystemResolve(std::string_view host, std::uint32_t& address) {
    std::array<std::uint8_t, 4> octets{};
    std::string h(host);
    if (ParseDottedQuad(h, octets)) {
        address = Octets(octets);
        return 1;
    }
    if (!Sockets().gethostbyname) return 0;
    ws::hostent* he = Sockets().gethostbyname(h.c_str());
    if (!he) return 0;
    address = 0;
    // Only a 4-byte first address is taken. Any other successful result still returns 1, with the
    // address 0.
    if (he->h_addr_list && he->h_addr_list[0] && he->h_length == 4) {
        std::array<std::uint8_t, 4> a{};
        std::memcpy(a.data(), he->h_addr_list[0], 4);
        address = Octets(a);
    }
    return 1;
}

// Empty text returns 0 and leaves address as it was.
int ResolveEntry(std::string_view siteText, std::uint32_t& address) {
    if (siteText.empty()) return 0;
    std::string host, path;
    SplitUrl(siteText, host, path);
    std::array<std::uint8_t, 4> octets{};
    if (ParseDottedQuad(host, octets)) {
        address = Octets(octets);
        return 1;
    }
    // A library loaded here is not unloaded, so it stays loaded for later calls.
    if (!SocketLibrary().SocketLibraryHandle && !LoadSocketLibrary()) {
        ShowNotResponding();
        return 0;
    }
    if (!StartSockets()) {
        ShowNotResponding();
        return 0;
    }
    // The window may be null; it is destroyed only when it was created.
    ui::HWND window = ui::OpenOwnProgress(ResolvingText(siteText));
    int result = SystemResolve(host, address);
    if (!result) address = 0;
    if (window) ui::DestroyWindow(window);
    StopSockets();
    return result;
}

void ResolveAndRecord(std::string_view siteText, std::uint32_t* address) {
    std::string host, path;
    SplitUrl(siteText, host, path);
    // A dotted address is its own answer: asking DNS for it would find nothing and wipe
    // the address the entry was given when it was added.
    std::array<std::uint8_t, 4> octets{};
    if (ParseDottedQuad(host, octets)) {
        AddressList list{};
        list[0] = Octets(octets);
        AppendRecord(host, list);
        if (address) *address = list[0];
        return;
    }
    // With no DNS server known, nothing is resolved or recorded.
    if (!EnsureDnsServers()) {
        if (address) *address = 0;
        return;
    }
    AddressList list{};
    // A positive count means list[0] holds the first address found.
    int found = ResolveHost(host, list);
    if (found > 0) {
        AppendRecord(host, list);
        if (address) *address = list[0];
    } else if (address) {
        *address = 0;
    }
}

// The socket library must already be loaded, because StartSockets fails while WSAStartup is
// unbound.
void ResolveAllSites() {
    if (!StartSockets()) {
        ShowNotResponding();
        return;
    }
    // OpenProgress reports whether it opened the window, so a window opened by a caller stays
    // open.
    bool openedHere = ui::OpenProgress("");
    // The file is deleted so that the rebuild appends to an empty file, and ForgetRecorded drops
    // the copy of the old contents.
    settings::OpenCatalogueFile(settings::kFileIpAddrList, settings::kModeDelete);
    ForgetRecorded();
    using sitelists::EntryKind;
    const sitelists::SiteWalk walk{
        .lists = {sitelists::SiteList::kApproved, sitelists::SiteList::kRestricted},
        .emptySlot = sitelists::EmptySlot::kEndsBlock,
        .filePaths = sitelists::FilePaths::kRecorded,
    };
    sitelists::ForEachSiteEntry(walk, [](const sitelists::SiteEntry& entry) {
        switch (entry.kind) {
            case EntryKind::kSite: {
                ui::SetProgressText(ResolvingText(entry.text));
                std::uint32_t address = 0;
                ResolveAndRecord(entry.text, &address);
                // The slot receives the resolved address, or 0 when nothing was found.
                sitelists::SetSiteAddress(entry.list, entry.index, address);
                break;
            }
            case EntryKind::kFileSlot:
                // The file's lines stand for the slot, which keeps no address of its own.
                ui::SetProgressText(ResolvingText(entry.text));
                sitelists::SetSiteAddress(entry.list, entry.index, 0);
                break;
            case EntryKind::kFileLine:
                // A file's lines are only recorded; they have no slot to write an address to.
                ResolveAndRecord(entry.text, nullptr);
                break;
        }
    });
    if (openedHere) ui::CloseProgress();
    StopSockets();
}

int LookupOrResolve(std::string_view siteText, AddressList& list) {
    std::string host, path;
    SplitUrl(siteText, host, path);
    std::array<std::uint8_t, 4> octets{};
    if (ParseDottedQuad(host, octets)) {
        // Only the first word is set; the caller has cleared the rest.
        list[0] = Octets(octets);
        return 1;
    }
    if (FindRecorded(host, list)) return 1;

    // Tracks whether this call loaded the library, so it unloads only a library it loaded itself
    // and a caller's library stays loaded.
    bool loadedHere = false;
    if (!SocketLibrary().SocketLibraryHandle) {
        if (!LoadSocketLibrary()) {
            ShowNotResponding();
            return 0;
        }
        loadedHere = true;
    }
    if (!StartSockets()) {
        ShowNotResponding();
        if (loadedHere) UnloadSocketLibrary();
        return 0;
    }
    int result = 0;
    // Empty text never reaches DNS and returns 0.
    if (!siteText.empty()) {
        ui::SetProgressText(ResolvingText(siteText));
        SplitUrl(siteText, host, path);
        // When no server is known or nothing is found, nothing is recorded and the result stays 0.
        if (EnsureDnsServers() && ResolveHost(host, list) > 0) {
            AppendRecord(host, list);
            result = 1;
        }
    }
    StopSockets();
    if (loadedHere) UnloadSocketLibrary();
    return result;
}

}  // namespace resolve
