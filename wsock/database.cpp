// Byte order and address texts, and the database entries: host names through the system
// resolver (IPv4), services and protocols from the system's tables. Results point into
// storage of the calling thread that stays valid until that thread's next call of the
// same kind, as on Windows.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/inet.h"
#include "wsock/api.h"
#include "wsock/posix.h"
#include "wsock/runtime.h"
#include "wsock/winsock.h"

namespace wsock {
namespace {

constexpr int kMaxAddresses = 35;  // what Windows returns at most
constexpr int kMaxAliases = 16;

// All per-thread storage is plain data without a destructor (see runtime.cpp).
struct HostStorage {
    ws::hostent entry;
    char name[256];
    char* aliases[1];
    char* addressList[kMaxAddresses + 1];
    ws::in_addr addresses[kMaxAddresses];
};
struct ServiceStorage {
    ws::servent entry;
    sys::NamedEntry data;
    char* aliases[kMaxAliases + 1];
};
struct ProtocolStorage {
    ws::protoent entry;
    sys::NamedEntry data;
    char* aliases[kMaxAliases + 1];
};
thread_local HostStorage hostStorage;
thread_local ServiceStorage serviceStorage;
thread_local ProtocolStorage protocolStorage;
thread_local char addressText[16];

// Sets the last error; a null entry.
std::nullptr_t NoEntry(int wsaError) {
    Fail(wsaError);
    return nullptr;
}

int LookupError(int failure) {
    switch (failure) {
        case sys::kHostNotFound:
            return ws::WSAHOST_NOT_FOUND;
        case sys::kTryAgain:
            return ws::WSATRY_AGAIN;
        case sys::kNoData:
            return ws::WSANO_DATA;
        default:
            return ws::WSANO_RECOVERY;
    }
}

ws::hostent* FillHost(const char* name, const std::uint32_t* addresses, int count) {
    HostStorage& h = hostStorage;
    std::size_t n = strnlen(name, sizeof h.name - 1);
    std::memcpy(h.name, name, n);
    h.name[n] = '\0';
    h.aliases[0] = nullptr;
    for (int i = 0; i < count; ++i) {
        h.addresses[i].s_addr = addresses[i];
        h.addressList[i] = reinterpret_cast<char*>(&h.addresses[i]);
    }
    h.addressList[count] = nullptr;
    h.entry.h_name = h.name;
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = static_cast<short>(ws::AF_INET);
    h.entry.h_length = 4;
    h.entry.h_addr_list = h.addressList;
    return &h.entry;
}

// Points `list` (kMaxAliases + 1 slots) at the packed aliases of `data`.
char** AliasList(sys::NamedEntry& data, char** list) {
    char* p = data.aliases;
    int n = 0;
    for (; n < data.aliasCount && n < kMaxAliases; ++n) {
        list[n] = p;
        p += std::strlen(p) + 1;
    }
    list[n] = nullptr;
    return list;
}

ws::servent* FillService() {
    ServiceStorage& s = serviceStorage;
    s.entry.s_name = s.data.name;
    s.entry.s_aliases = AliasList(s.data, s.aliases);
    s.entry.s_port = static_cast<short>(s.data.number);  // network order already
    s.entry.s_proto = s.data.proto;
    return &s.entry;
}

ws::protoent* FillProtocol() {
    ProtocolStorage& p = protocolStorage;
    p.entry.p_name = p.data.name;
    p.entry.p_aliases = AliasList(p.data, p.aliases);
    p.entry.p_proto = static_cast<short>(p.data.number);
    return &p.entry;
}

}  // namespace

// --- byte order (the same on both ways)

ws::u_long HostToNetLong(ws::u_long v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    ws::u_long r;
    std::memcpy(&r, b, sizeof r);
    return r;
}

ws::u_short HostToNetShort(ws::u_short v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    ws::u_short r;
    std::memcpy(&r, b, sizeof r);
    return r;
}

// --- address texts

// "a.b.c.d", and the shorter forms "a.b.c" (c: 16 bits), "a.b" (b: 24 bits) and "a" (32
// bits), each number in C notation (the project's one reader of such addresses); blanks may
// follow. INADDR_NONE for anything else.
ws::u_long InetAddr(const char* cp) {
    if (cp == nullptr) return ws::INADDR_NONE;
    std::string_view text(cp);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    std::uint32_t word = 0;
    if (!base::ParseInetAton(text, word)) return ws::INADDR_NONE;
    ws::u_long value;
    static_assert(sizeof value == sizeof word);
    std::memcpy(&value, &word, sizeof value);  // the address word is the address in network order
    return value;
}

char* InetNtoa(ws::in_addr in) {
    std::uint32_t word;
    static_assert(sizeof word == sizeof in.s_addr);
    std::memcpy(&word, &in.s_addr, sizeof word);
    const std::string text = base::DottedAddress(word);  // at most 15 characters
    std::memcpy(addressText, text.c_str(), text.size() + 1);
    return addressText;
}

// --- database entries

ws::hostent* GetHostByName(const char* name) {
    if (int e = CallAllowed()) return NoEntry(e);
    if (name == nullptr) return NoEntry(ws::WSAEFAULT);
    char local[256];
    if (*name == '\0') {  // the empty name is this host, as on Windows
        if (sys::HostName(local, sizeof local) < 0) return NoEntry(ws::WSANO_RECOVERY);
        name = local;
    }
    std::uint32_t addresses[kMaxAddresses];
    char canonical[256];
    int n = sys::ResolveName(name, addresses, kMaxAddresses, canonical, sizeof canonical);
    if (n < 0) return NoEntry(LookupError(n));
    return FillHost(canonical, addresses, n);
}

ws::hostent* GetHostByAddr(const char* addr, int len, int type) {
    if (int e = CallAllowed()) return NoEntry(e);
    if (addr == nullptr || len != 4) return NoEntry(ws::WSAEFAULT);
    if (type != ws::AF_INET) return NoEntry(ws::WSAEAFNOSUPPORT);
    std::uint32_t address;
    std::memcpy(&address, addr, sizeof address);
    char name[256];
    int rc = sys::ResolveAddress(address, name, sizeof name);
    if (rc < 0) return NoEntry(LookupError(rc));
    return FillHost(name, &address, 1);
}

int GetHostName(char* name, int namelen) {
    if (int e = CallAllowed()) return Fail(e);
    if (name == nullptr || namelen <= 0) return Fail(ws::WSAEFAULT);
    char local[256];
    if (sys::HostName(local, sizeof local) < 0) return Fail(ws::WSAENETDOWN);
    if (std::strlen(local) + 1 > static_cast<std::size_t>(namelen)) return Fail(ws::WSAEFAULT);
    std::strcpy(name, local);
    return 0;
}

ws::servent* GetServByName(const char* name, const char* proto) {
    if (int e = CallAllowed()) return NoEntry(e);
    if (name == nullptr) return NoEntry(ws::WSAEFAULT);
    if (sys::ServiceByName(name, proto, &serviceStorage.data) < 0) return NoEntry(ws::WSANO_DATA);
    return FillService();
}

ws::servent* GetServByPort(int port, const char* proto) {
    if (int e = CallAllowed()) return NoEntry(e);
    if (sys::ServiceByPort(static_cast<ws::u_short>(port), proto, &serviceStorage.data) < 0)
        return NoEntry(ws::WSANO_DATA);
    return FillService();
}

ws::protoent* GetProtoByName(const char* name) {
    if (int e = CallAllowed()) return NoEntry(e);
    if (name == nullptr) return NoEntry(ws::WSAEFAULT);
    if (sys::ProtocolByName(name, &protocolStorage.data) < 0) return NoEntry(ws::WSANO_DATA);
    return FillProtocol();
}

ws::protoent* GetProtoByNumber(int number) {
    if (int e = CallAllowed()) return NoEntry(e);
    if (sys::ProtocolByNumber(number, &protocolStorage.data) < 0) return NoEntry(ws::WSANO_DATA);
    return FillProtocol();
}

// --- asynchronous lookups: not offered (the console uses the blocking forms). They fail
// the way Windows Sockets fails a request it cannot take on.

namespace {
ws::HANDLE Refuse() {
    int e = CallAllowed();
    Fail(e != 0 ? e : ws::WSAEOPNOTSUPP);
    return 0;
}
}  // namespace

ws::HANDLE AsyncGetServByName(ws::HWND, unsigned, const char*, const char*, char*, int) {
    return Refuse();
}
ws::HANDLE AsyncGetServByPort(ws::HWND, unsigned, int, const char*, char*, int) {
    return Refuse();
}
ws::HANDLE AsyncGetProtoByName(ws::HWND, unsigned, const char*, char*, int) {
    return Refuse();
}
ws::HANDLE AsyncGetProtoByNumber(ws::HWND, unsigned, int, char*, int) {
    return Refuse();
}
ws::HANDLE AsyncGetHostByName(ws::HWND, unsigned, const char*, char*, int) {
    return Refuse();
}
ws::HANDLE AsyncGetHostByAddr(ws::HWND, unsigned, const char*, int, int, char*, int) {
    return Refuse();
}

int CancelAsyncRequest(ws::HANDLE) {
    if (int e = CallAllowed()) return Fail(e);
    return Fail(ws::WSAEINVAL);  // no request can be outstanding
}

}  // namespace wsock
