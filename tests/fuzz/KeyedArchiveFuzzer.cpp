// libFuzzer target for the keyed-archive reader (see tests/CMakeLists.txt, VELMORA_FUZZ). Seed it
// with the archives of tests/data:
//     mkdir -p corpus && cp tests/data/archive-*.bin corpus/ && ./fuzz_keyed_archive corpus
// The same body runs as an ordinary test over that corpus (KeyedArchiveFuzz in
// tests/VelmoraKit/archive/KeyedUnarchiverTest.cpp).

#include "VelmoraKit/archive/ArchiveFuzzTarget.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::testing::readArchiveEveryWay({data, size});
    return 0;
}
