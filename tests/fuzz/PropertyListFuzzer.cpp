// libFuzzer target for the binary property-list reader that reads settings files (see tools/fuzz).
// A settings file is outside input: anything may have been written into the preferences folder,
// so the reader must refuse it with an error, in bounded time and memory, and never crash.

#include "Platform/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    auto decoded = velmora::PropertyList::decodeBinary(bytes);
    if (decoded) {
        // What was read must write back and read again to the same bytes (bytes, not values, so
        // that a NaN read from the file compares equal to itself).
        const auto written = velmora::PropertyList::encodeBinary(*decoded);
        const auto again = velmora::PropertyList::decodeBinary(written);
        if (!again || velmora::PropertyList::encodeBinary(*again) != written) __builtin_trap();
    }
    return 0;
}
