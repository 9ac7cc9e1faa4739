// The manifest and snapshot texts, and the key pair: what is taken, what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bundle/manifest.h"
#include "bundle/signing.h"
#include "bundle/snapshot.h"
#include "dbread/client_groups.h"
#include "dbread/contract.h"
#include "platform/registry.h"
#include "tests/support/temp_install.h"

namespace {

// Checks the text forms behind a bundle and its signing keys. A manifest built with ManifestBody
// and ManifestText parses back field for field, and each malformed variant is refused with an
// error. A policy snapshot keeps awkward names and values exactly through escaping. Reading a
// snapshot from the registry depends on the change flags. A key pair is made once, with owner-only
// permissions on the secret half. kSha and kSig are lowercase hex of 64 and 128 characters, and
// the refusal cases build their texts from them.
const std::string kSha(64, 'a');
const std::string kSig(128, 'b');

TEST(Manifest, SignedManifestReadsBackWhole) {
    bundle::Manifest m;
    m.version = 42;
    m.time = 1765620000;
    // The policy entry comes first and one file has size 0; both are accepted, since the round
    // trip below must succeed.
    m.files = {{"policy", 17, std::string(64, '1')}, {"VeldaNOT.BIN", 0, std::string(64, 'f')}};
    const std::string body = bundle::ManifestBody(m);
    // The signature goes in as 64 raw bytes, and ParseManifest must hand back those same bytes.
    const std::string text = bundle::ManifestText(body, std::string(64, '\x5a'));
    bundle::Manifest back;
    std::string error;
    ASSERT_TRUE(bundle::ParseManifest(text, back, error)) << error;
    EXPECT_EQ(back.version, 42u);
    EXPECT_EQ(back.time, 1765620000);
    EXPECT_EQ(back.files, m.files);
    // signedText is the exact body that was signed, so a reader can verify the signature against
    // it without rebuilding the text.
    EXPECT_EQ(back.signedText, body);
    EXPECT_EQ(back.signature, std::string(64, '\x5a'));
}

TEST(Manifest, RefusesAnythingButTheExactForm) {
    // A valid head: format 1, version 3, time 5. Most cases below append to it or change one of
    // its lines.
    const std::string head = "veldana-bundle 1\nversion 3\ntime 5\n";
    const std::string policy = "file policy 10 " + kSha + "\n";
    const std::string sig = "signature " + kSig + "\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case breaks one rule. Examples: a version of 0, one with a leading zero, a sign or more
    // digits than fit; a signature missing, unterminated or followed by text; digests that are
    // uppercase or 63 digits; roles that are unknown, repeated or out of order (DNSHASH.DAT before
    // policy); no policy entry; doubled spaces; CRLF; a text past kMaxManifestSize.
    const Case cases[] = {
        {"empty", ""},
        {"other format", "veldana-bundle 2\nversion 3\ntime 5\n" + policy + sig},
        {"version 0", "veldana-bundle 1\nversion 0\ntime 5\n" + policy + sig},
        {"leading zero", "veldana-bundle 1\nversion 03\ntime 5\n" + policy + sig},
        {"sign", "veldana-bundle 1\nversion -3\ntime 5\n" + policy + sig},
        {"overflow", "veldana-bundle 1\nversion 99999999999999999999\ntime 5\n" + policy + sig},
        {"no signature", head + policy},
        {"no line end", head + policy + "signature " + kSig},
        {"text after signature", head + policy + sig + "file policy 1 " + kSha + "\n"},
        {"short signature", head + policy + "signature " + kSig.substr(2) + "\n"},
        {"uppercase hex", head + "file policy 10 " + std::string(64, 'A') + "\n" + sig},
        {"short digest", head + "file policy 10 " + kSha.substr(1) + "\n" + sig},
        {"unknown role", head + policy + "file ../etc/passwd 1 " + kSha + "\n" + sig},
        {"repeated role", head + policy + policy + sig},
        {"role out of order", head + "file DNSHASH.DAT 1 " + kSha + "\n" + policy + sig},
        {"no policy", head + "file VeldaNOT.BIN 1 " + kSha + "\n" + sig},
        {"two spaces", head + "file policy  10 " + kSha + "\n" + sig},
        {"carriage return", "veldana-bundle 1\r\nversion 3\ntime 5\n" + policy + sig},
        {"too large", head + policy + std::string(bundle::kMaxManifestSize, '#') + sig},
    };
    for (const Case& c : cases) {
        bundle::Manifest m;
        std::string error;
        // A refusal must give both a false result and a message, since callers report the error
        // text.
        EXPECT_FALSE(bundle::ParseManifest(c.text, m, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(Snapshot, EscapedValuesReadBackExactly) {
    bundle::PolicySnapshot s;
    s.policy["AM_Start"] = "33";
    s.policy["Odd=Name\\"] = "a\\b\nc\rd\x01\x7f=e [x]";
    s.policy["Empty"] = "";
    s.groups["Group1Addresses"] = "10.0.0.0/8\n192.168.1.7";
    s.groups["[SYSTEM\\fake]"] = "=";
    // Two section headers plus five values give the seven newlines counted below. Newline and
    // carriage return inside values are therefore written escaped, not raw.
    const std::string text = bundle::SnapshotText(s);
    // One value a line, whatever the values hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    bundle::PolicySnapshot back;
    std::string error;
    ASSERT_TRUE(bundle::ParseSnapshot(text, back, error)) << error;
    EXPECT_EQ(back, s);

    // The texts refused: a value before any section; an unknown section; an unknown escape; a hex
    // escape with one digit; a repeated name; and a last line without its newline.
    for (const std::string& bad :
         std::vector<std::string>{"A=1\n", "[Other\\Key]\nA=1\n",
                                  "[" + std::string(dbread::kPolicyKeyPath) + "]\nA=\\q\n",
                                  "[" + std::string(dbread::kPolicyKeyPath) + "]\nA=\\x4\n",
                                  "[" + std::string(dbread::kPolicyKeyPath) + "]\nA=1\nA=2\n",
                                  "[" + std::string(dbread::kPolicyKeyPath) + "]\nA=1"}) {
        EXPECT_FALSE(bundle::ParseSnapshot(bad, back, error)) << bad;
    }
}

// Only the change flags differ between the refused read and the accepted one.
TEST(Snapshot, RefusedWhileTheConsoleRebuilds) {
    testsupport::TempInstall install;
    platform::RegKey key, groups;
    ASSERT_EQ(platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kPolicyKeyPath, key), 0);
    ASSERT_EQ(platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath, groups),
              0);
    auto set = [](const platform::RegKey& k, std::string_view name, std::string_view value) {
        ASSERT_EQ(platform::RegSetValue(k, name, platform::kRegSz, value), 0);
    };
    set(key, "NormalWEB", "2");
    set(key, dbread::kDataChangedFlag, "1");
    set(key, dbread::kBinChangedFlag, "0");
    set(groups, "Count", "0");
    bundle::PolicySnapshot s;
    std::string error;
    // With the data flag at "1" and the bin flag at "0", the read fails, and the error names
    // VELDABIN_Changed.
    EXPECT_FALSE(bundle::ReadPolicySnapshot(install.registryPath(), s, error));
    EXPECT_NE(error.find("VELDABIN_Changed"), std::string::npos) << error;
    set(key, dbread::kBinChangedFlag, "1");
    ASSERT_TRUE(bundle::ReadPolicySnapshot(install.registryPath(), s, error)) << error;
    // The name was set as NormalWEB but is read back lowercased. The group value name Count keeps
    // its case.
    EXPECT_EQ(s.policy.at("normalweb"), "2");
    EXPECT_EQ(s.groups.at("Count"), "0");
}

TEST(Keys, MadeOnceOwnerOnlyAndTheyVerify) {
    testsupport::TempInstall install;
    const std::string dir = install.root() + "/keys";
    std::string error;
    ASSERT_TRUE(bundle::MakeKeyPair(dir, error)) << error;
    struct stat st {};
    // The secret key must be 0600 and the public key 0644, checked with the file type bits masked
    // off.
    ASSERT_EQ(::stat((dir + "/bundle.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir + "/bundle.pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string before = install.readFile(dir + "/bundle.key");
    // A second MakeKeyPair into the same folder fails and leaves the existing secret key byte for
    // byte.
    EXPECT_FALSE(bundle::MakeKeyPair(dir, error));
    EXPECT_EQ(install.readFile(dir + "/bundle.key"), before);

    bundle::SecretKey secret;
    std::string pub;
    ASSERT_TRUE(bundle::LoadSecretKey(dir + "/bundle.key", secret, error)) << error;
    ASSERT_TRUE(bundle::LoadPublicKey(dir + "/bundle.pub", pub, error)) << error;
    // The signature is made before the chmod, so the verification checks further down still have
    // one to test.
    const std::string signature = secret.Sign("version 7\n");
    // A secret key that others may read is refused.
    ::chmod((dir + "/bundle.key").c_str(), 0640);
    // Loading fails on group-readable permissions alone, and the message tells the user the chmod
    // to run.
    EXPECT_FALSE(bundle::LoadSecretKey(dir + "/bundle.key", secret, error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_TRUE(bundle::VerifySignature("version 7\n", signature, pub));
    EXPECT_FALSE(bundle::VerifySignature("version 8\n", signature, pub));
    // The public key is no secret key, and a secret key file is not read as a public one.
    ::chmod((dir + "/bundle.pub").c_str(), 0600);
    EXPECT_FALSE(bundle::LoadSecretKey(dir + "/bundle.pub", secret, error));
    EXPECT_FALSE(bundle::LoadPublicKey(dir + "/bundle.key", pub, error));
}

TEST(Digest, KnownValue) {
    // This is the well-known SHA-256 digest of "abc", expected as 64 lowercase hex digits.
    EXPECT_EQ(bundle::Sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
