// libFuzzer target for the KML reader (see tests/CMakeLists.txt, VELMORA_FUZZ): every input is
// imported into one store, and a refused document must leave nothing behind. Seeds: the KML
// files of tests/data/corpus (tools/fuzz copies them). The same properties run as an ordinary
// test over mutated corpus files (ImportFuzzTarget.MutatedCorpusFilesKeepTheProperties).

#include "Velmora/interchange/ImportFuzzTarget.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto broken = velmora::testing::checkImport(
        std::string_view(reinterpret_cast<const char*>(data), size), velmora::testing::ImportFormat::Kml);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
