// The manifests and policy snapshots a node fetches come from the network: any bytes must
// parse safely, and what parses must be written back as the same manifest (the signed text
// is exactly what a publisher writes) or the same values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bundle/manifest.h"
#include "bundle/signing.h"
#include "bundle/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    bundle::Manifest m;
    if (bundle::ParseManifest(text, m, error)) {
        if (bundle::ManifestBody(m) != m.signedText) std::abort();
        if (bundle::ManifestText(m.signedText, m.signature) != text) std::abort();
        // A made-up key never takes a signature it did not make.
        if (bundle::VerifySignature(m.signedText, m.signature, std::string(32, '\x01')))
            std::abort();
    }
    bundle::PolicySnapshot s, again;
    if (bundle::ParseSnapshot(text, s, error)) {
        if (!bundle::ParseSnapshot(bundle::SnapshotText(s), again, error) || !(again == s))
            std::abort();
    }
    return 0;
}
