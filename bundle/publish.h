// Publishing a bundle on the console's installation: the policy snapshot and the databases
// it names are stored by digest in DIR/files/, then the signed manifest replaces DIR/manifest
// in one rename (a copy is kept as DIR/history/<version>). Files that none of the last `keep`
// manifests names are removed, so a node that fetched one of those still finds its files.
// One publisher at a time (the lock of DIR).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace bundle {

inline constexpr std::string_view kHistoryFolder = "history";

struct PublishOptions {
    std::string store;    // the console's registry store
    std::string keyPath;  // bundle.key
    std::string into;     // the bundle folder that is served
    int keep = 5;         // manifests whose files are kept, the new one included
    std::time_t now = 0;  // the manifest's time; 0: the clock's
};

struct PublishResult {
    std::uint64_t version = 0;
    bool unchanged = false;  // the files were those of the current manifest: none written
    int filesAdded = 0;      // files new to DIR/files
};

bool Publish(const PublishOptions& options, PublishResult& result, std::string& error);

}  // namespace bundle
