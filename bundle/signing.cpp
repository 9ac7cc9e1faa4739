/*
 * Wraps libsodium for the bundle's Ed25519 keys and SHA-256 digests. Keys live as one-line text
 * files: MakeKeyPair writes the 32-byte seed and the public key in hex, and LoadSecretKey expands
 * the seed into libsodium's 64-byte secret key held by SecretKey, whose moves and destructor zero
 * the bytes they give up. The loading, verifying and hashing functions call InitSodium before
 * using libsodium. Secret material held in passing is zeroed with sodium_memzero once it is no
 * longer needed.
 */
#include "bundle/signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "base/hex.h"
#include "platform/files.h"

namespace bundle {

namespace {

constexpr std::string_view kSecretWord = "ed25519-secret ";
constexpr std::string_view kPublicWord = "ed25519-public ";

void InitSodium() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait for the single initialisation.
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be signed
    });
}

bool ReadSmallFile(const std::string& path, std::string& out, std::string& error) {
    base::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        // A key file is one short line, so more than 4096 bytes is refused without reading
        // further.
        if (out.size() > 4096) {
            error = path + ": not a key file";
            return false;
        }
    }
}

// "WORD HEX\n" of `bytes` bytes.
bool ParseKeyText(const std::string& path, const std::string& text, std::string_view word,
                  std::size_t bytes, std::string& out, std::string& error) {
    std::string_view t = text;
    // Only one trailing newline is removed before the word, hex and length checks.
    if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    if (t.substr(0, word.size()) != word || !base::ParseHexBytes(t.substr(word.size()), out) ||
        out.size() != bytes) {
        // On failure `out` may hold partly parsed key bytes, so they are zeroed before clearing.
        sodium_memzero(out.data(), out.size());
        out.clear();
        error = path + ": not a key file (\"" + std::string(word) + "HEX\")";
        return false;
    }
    return true;
}

bool WriteNew(const std::string& path, const std::string& text, platform::FileAccess access,
              std::string& error) {
    base::Descriptor fd(platform::CreateNewFile(path, access));
    if (!fd.valid()) {
        // CreateNewFile reporting EEXIST means a key file is there already; it is reported, not
        // overwritten.
        error = path + ": " +
                (errno == EEXIST ? std::string("exists already: a key is made once")
                                 : std::strerror(errno));
        return false;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!platform::WriteAll(fd.get(), {data, text.size()}) || !platform::FlushFile(fd.get())) {
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(std::move(other.bytes_)) {
    // The moved-from key is emptied so it keeps no copy and its destructor has nothing to zero.
    other.bytes_.clear();
}
SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        // The key being replaced is zeroed before its buffer is given up.
        sodium_memzero(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}
SecretKey::~SecretKey() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

std::string SecretKey::Sign(std::string_view message) const {
    // Detached signature of crypto_sign_BYTES (64) bytes over the message exactly as given.
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(bytes_.data()));
    return signature;
}

bool MakeKeyPair(const std::string& directory, std::string& error) {
    InitSodium();
    platform::CreateDirectories(directory);
    const std::string secretPath = directory + "/" + std::string(kSecretKeyFile);
    const std::string publicPath = directory + "/" + std::string(kPublicKeyFile);
    // Only the public file is checked here; an existing secret file makes WriteNew fail with
    // EEXIST.
    if (platform::FileExists(publicPath)) {
        error = publicPath + ": exists already: a key is made once";
        return false;
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // The seed is the first half of libsodium's secret key.
    std::string secretText = std::string(kSecretWord) +
                             base::HexBytes({sk, crypto_sign_SEEDBYTES}, base::HexCase::kLower) +
                             "\n";
    // The full secret key is zeroed as soon as its seed is in secretText.
    sodium_memzero(sk, sizeof sk);
    const bool secretWritten =
        WriteNew(secretPath, secretText, platform::FileAccess::kOwnerOnly, error);
    sodium_memzero(secretText.data(), secretText.size());
    if (!secretWritten) return false;
    const std::string publicText =
        std::string(kPublicWord) + base::HexBytes({pk, sizeof pk}, base::HexCase::kLower) + "\n";
    if (!WriteNew(publicPath, publicText, platform::FileAccess::kEveryoneReads, error)) {
        ::unlink(secretPath.c_str());
        return false;
    }
    platform::SyncDirectoryOf(secretPath);
    return true;
}

bool LoadSecretKey(const std::string& path, SecretKey& key, std::string& error) {
    InitSodium();
    // As ssh does with its keys: a secret others may read is no longer the installation's.
    struct stat st {};
    // If stat fails the check is skipped and ReadSmallFile reports the error; any group or other
    // bit, as in mode 0640, refuses the key.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        error = path +
                ": readable or writable by others than its owner (chmod 600 it, or make "
                "a new key if others have read it)";
        return false;
    }
    std::string text, seed;
    const bool read = ReadSmallFile(path, text, error) &&
                      ParseKeyText(path, text, kSecretWord, crypto_sign_SEEDBYTES, seed, error);
    sodium_memzero(text.data(), text.size());
    if (!read) return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    // The 64-byte key is derived from the 32-byte seed; the public half written into pk is not
    // used.
    key.bytes_.assign(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_seed_keypair(pk, reinterpret_cast<unsigned char*>(key.bytes_.data()),
                             reinterpret_cast<const unsigned char*>(seed.data()));
    sodium_memzero(seed.data(), seed.size());
    return true;
}

bool LoadPublicKey(const std::string& path, std::string& publicKey, std::string& error) {
    InitSodium();
    std::string text;
    return ReadSmallFile(path, text, error) &&
           ParseKeyText(path, text, kPublicWord, crypto_sign_PUBLICKEYBYTES, publicKey, error);
}

bool VerifySignature(std::string_view message, std::string_view signature,
                     std::string_view publicKey) {
    InitSodium();
    // Wrong lengths are refused before libsodium, which reads fixed-size buffers, sees them.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signature.data()),
               reinterpret_cast<const unsigned char*>(message.data()), message.size(),
               reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

// state_ is reinterpreted as libsodium's SHA-256 state; this keeps that state within 256 bytes.
static_assert(sizeof(crypto_hash_sha256_state) <= 256);

Sha256::Sha256() {
    InitSodium();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::Add(std::string_view data) {
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                              reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string Sha256::HexDigest() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    // Finalises the running state into 32 bytes, returned as 64 lowercase hex digits; the object
    // is not reset for reuse.
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), digest);
    return base::HexBytes({digest, sizeof digest}, base::HexCase::kLower);
}

std::string Sha256Hex(std::string_view data) {
    Sha256 h;
    h.Add(data);
    return h.HexDigest();
}

bool Sha256OfFile(const std::string& path, std::string& hex, std::uint64_t& size,
                  std::string& error) {
    base::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    Sha256 h;
    size = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        h.Add({buffer.data(), static_cast<std::size_t>(n)});
        // The size counts bytes actually read, so it matches the hashed content even if the file
        // changes size meanwhile.
        size += static_cast<std::uint64_t>(n);
    }
    hex = h.HexDigest();
    return true;
}

}  // namespace bundle
