// The browser display's input parser: a request body from the page, parsed on a server
// thread before anything reaches a window. Any bytes give an input or a reason, never a
// crash or a throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/web_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto input =
        ui::web::ParseInput(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!input && error.empty()) std::abort();  // a refusal always says why
    return 0;
}
