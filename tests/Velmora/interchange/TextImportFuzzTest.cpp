/*
 * Replays the five corpus files through the CSV and NMEA property checks after cutting and
 * mutating them, so the fuzz targets' properties also hold in an ordinary test run. A fixed seed
 * gives every run the same inputs. Each file goes through 40 rounds, and each round cuts a prefix,
 * overwrites up to eight bytes and expects both checks to return an empty text.
 */
#include "Velmora/interchange/TextImportFuzzTarget.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace velmora {
namespace {

// Reads the file in binary mode, so carriage returns and every other byte reach the readers
// unchanged.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fuzz targets' properties over the corpus files cut at random places and with random bytes
// changed, the same every run.
TEST(TextImportFuzz, CorpusFilesCutAndMutatedKeepTheProperties) {
    testing::StoreFixture store;
    auto moc = store.container->viewContext();
    std::mt19937 random(14);
    const char* const files[] = {"csv-gpsbabel-unicsv-quoted.csv", "csv-gpsbabel-lat-lon-name-alt.csv",
                                 "nmea-gpsbabel-gpwpl-geocaches.nmea", "nmea-gpsd-gp320-coldboot-corrupt.log",
                                 "nmea-gpsd-ch4711-gp-gn-gl-mix.log"};
    const char bytes[] = {',', '"', '\n', '\r', '.', '-',  '9',    '0',
                          'N', 'S', 'E',  'W',  '*', '\0', '\xFF', 'e'};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string original = readFile(testing::corpusFile(name));
        ASSERT_FALSE(original.empty());
        for (int round = 0; round < 40; ++round) {
            // The cut length runs from zero to the whole size. For a 10-byte file, random() % 11
            // gives 0 to 10, so both the empty text and the untouched file can come up.
            std::string text = original.substr(0, random() % (original.size() + 1));
            // The empty-text test keeps random() % text.size() from dividing by zero. Each of up
            // to eight steps overwrites one position with a byte from the table above, and two
            // steps may hit the same position.
            for (int k = 0; k < 8 && !text.empty(); ++k)
                text[random() % text.size()] = bytes[random() % sizeof bytes];
            SCOPED_TRACE(round);
            EXPECT_EQ(testing::checkCsvImport(text, moc), "");
            EXPECT_EQ(testing::checkNmeaImport(text, moc), "");
        }
    }
}

} // namespace
} // namespace velmora
