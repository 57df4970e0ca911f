// libFuzzer target for one NMEA sentence (see tests/CMakeLists.txt, VELMORA_FUZZ). Seed it with the
// lines of the receiver logs, one file per line:
//     mkdir -p corpus && split -l 1 tests/data/corpus/nmea-gpsbabel-gp-track.nmea corpus/seed- &&
//     ./fuzz_nmea_sentence corpus
// The same properties run as an ordinary test over mutated log lines
// (NmeaSentence.RandomInputKeepsItsProperties).

#include "Velmora/formats/NmeaSentenceFuzzTarget.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto broken =
        velmora::testing::checkNmeaSentence(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!broken.empty()) {
        std::fprintf(stderr, "%s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
