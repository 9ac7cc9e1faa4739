// The installation's signing key (Ed25519) and the digests (SHA-256) of the bundles, on
// libsodium.
//
// The key pair is made once: bundle.key holds the secret seed as "ed25519-secret HEX\n"
// (32 bytes, 64 hex digits), readable by its owner only (0600 from the moment it exists),
// bundle.pub the public key as "ed25519-public HEX\n" (0644). Neither is ever overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bundle {

inline constexpr std::string_view kSecretKeyFile = "bundle.key";
inline constexpr std::string_view kPublicKeyFile = "bundle.pub";

// The secret key in memory, wiped when it goes.
class SecretKey {
  public:
    SecretKey() = default;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey();

    bool valid() const { return !bytes_.empty(); }
    // The signature (64 bytes) of `message`.
    std::string Sign(std::string_view message) const;

  private:
    friend bool LoadSecretKey(const std::string&, SecretKey&, std::string&);
    std::string bytes_;  // libsodium's 64-byte secret key (seed and public key)
};

// Makes bundle.key and bundle.pub in `directory` (created when missing). False with
// `error` when either exists already or cannot be written; a half-made pair is removed.
bool MakeKeyPair(const std::string& directory, std::string& error);
// Refuses a key file that others than its owner may read or write.
bool LoadSecretKey(const std::string& path, SecretKey& key, std::string& error);
// The public key's 32 bytes.
bool LoadPublicKey(const std::string& path, std::string& publicKey, std::string& error);

bool VerifySignature(std::string_view message, std::string_view signature,
                     std::string_view publicKey);

// SHA-256 in lowercase hex, computed as the data comes.
class Sha256 {
  public:
    Sha256();
    void Add(std::string_view data);
    std::string HexDigest();  // ends it

  private:
    alignas(64) unsigned char state_[256];
};
std::string Sha256Hex(std::string_view data);
// The digest and size of a file; false with `error` when it cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex, std::uint64_t& size,
                  std::string& error);

}  // namespace bundle
