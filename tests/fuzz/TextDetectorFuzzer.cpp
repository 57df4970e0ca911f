// libFuzzer target for pasted coordinate text (see tests/CMakeLists.txt, VELMORA_FUZZ). Seed it
// with the lines of tests/data/pasted-positions.txt, one file per line:
//     mkdir -p corpus && split -l 1 tests/data/pasted-positions.txt corpus/seed- && ./fuzz_text_detector
//     corpus
// The same body runs as an ordinary test over those lines (TextDetectorTest.SeedCorpusAndHostileText).

#include "Velmora/geodesy/TextDetectorFuzzTarget.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/ScopedSettings.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmora::ScopedSettings settings;
    velmora::testing::detectEveryWay(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
