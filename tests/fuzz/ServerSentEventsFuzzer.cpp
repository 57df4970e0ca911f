// libFuzzer target: an event stream's bytes in pieces of any size must never crash the parser,
// never hand out an event beyond its bound, and never keep more than its bounds.
#include "VelmoraKit/server/detail/ServerSentEvents.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece size, so every way of cutting the stream is tried.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    velmora::detail::ServerSentEvents parser(256, 512);
    for (std::size_t at = 0; at < text.size(); at += piece)
        if (!parser.feed(text.substr(at, piece), [](std::string_view event) {
                if (event.size() > 512) std::abort();
                return true;
            }))
            break;
    return 0;
}
