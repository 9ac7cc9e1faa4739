// veldana-update-server: serves list files under the update contract (see
// updateserver/update-server.md and updateserver/update_server.h).
#include <cstdio>
#include <string>
#include <vector>

#include "updateserver/update_server.h"

namespace {

// What the usage of the options does not say.
constexpr const char* kNotes =
    "Serves GET /filedown/NUMBER with the file configured for NUMBER and the vd-* headers,\n"
    "and with --bundle DIR GET /manifest and /files/SHA256 of DIR (conditional, ranges).\n"
    "SIGHUP reads the options and config files again. See updateserver/update-server.md.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A help option anywhere, also where a value would stand, asks for the usage.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(
                (updateserver::CommandLineUsage(base::UsageForm::kWithOptions) + kNotes).c_str(),
                stdout);
            return 0;
        }
    }
    updateserver::ServerConfig config;
    std::string error;
    if (!updateserver::ParseArguments(args, config, error)) {
        std::fprintf(stderr, "veldana-update-server: %s\n%s%s", error.c_str(),
                     updateserver::CommandLineUsage(base::UsageForm::kSynopsis).c_str(), kNotes);
        return 2;
    }
    if (config.files.empty() && config.bundleDir.empty())
        std::fprintf(stderr,
                     "veldana-update-server: warning: no --file or --bundle given; every "
                     "request gets 404\n");
    // SIGHUP reads everything again as it was first read: the command line and the config
    // files it names.
    auto reload = [args](updateserver::ServerConfig& next, std::string& why) {
        return updateserver::ParseArguments(args, next, why);
    };
    return updateserver::RunServer(config, nullptr, reload);
}
