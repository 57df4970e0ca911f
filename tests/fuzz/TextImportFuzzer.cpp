// libFuzzer targets for the CSV waypoint readers (fuzz_csv_import) and the NMEA log reader
// (fuzz_nmea_import), one source built twice (see tests/CMakeLists.txt, VELMORA_FUZZ). Seeds:
// tests/data/fuzz/csv_import and tests/data/fuzz/nmea_import (tools/fuzz copies them).
// The same properties run as an ordinary test over the corpus files, cut and mutated
// (TextImportFuzz in tests/Velmora/interchange/TextImportFuzzTest.cpp).

#include "Velmora/interchange/TextImportFuzzTarget.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A store in a temporary home; opened afresh now and then, so the file does not grow for ever.
velmora::testing::StoreFixture& store() {
    static auto fixture = std::make_unique<velmora::testing::StoreFixture>();
    static int runs = 0;
    if (++runs % 2000 == 0) fixture = std::make_unique<velmora::testing::StoreFixture>();
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto moc = store().container->viewContext();
#ifdef VELMORA_FUZZ_NMEA
    const auto broken = velmora::testing::checkNmeaImport(text, moc);
#else
    const auto broken = velmora::testing::checkCsvImport(text, moc);
#endif
    if (!broken.empty()) {
        std::fprintf(stderr, "%s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
