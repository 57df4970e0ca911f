#include "Velmora/interchange/ImportFuzzTarget.hpp"

#include "Platform/FileUtil.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velmora {
namespace {

// The fuzz targets' properties over corpus files cut short, with bytes changed and with markup
// spliced in, the same every run.
TEST(ImportFuzzTarget, MutatedCorpusFilesKeepTheProperties) {
    std::mt19937 random(14);
    const char* splices[] = {"<",         "&",
                             "]]>",       "<trkpt lat=\"1e400\" lon=\"nan\">",
                             "<![CDATA[", "<Placemark><Point><coordinates>",
                             "\xff\xfe",  "<!DOCTYPE x [<!ENTITY a \"b\">]>"};
    for (const auto& entry : std::filesystem::directory_iterator(testing::corpusFile(""))) {
        const auto extension = entry.path().extension();
        if ((extension != ".gpx" && extension != ".kml") || entry.file_size() > 200000) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto format = extension == ".gpx" ? testing::ImportFormat::Gpx : testing::ImportFormat::Kml;
        const auto original = readFileText(entry.path());
        ASSERT_TRUE(original);
        EXPECT_EQ(testing::checkImport(*original, format), "");
        for (int round = 0; round < 12; ++round) {
            std::string text = *original;
            std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
            switch (round % 3) {
            case 0:
                text.resize(at(random));
                break;
            case 1:
                for (int i = 0; i < 8; ++i)
                    text[at(random)] = static_cast<char>(random() & 0xFF);
                break;
            default:
                text.insert(at(random), splices[random() % std::size(splices)]);
                break;
            }
            SCOPED_TRACE(round);
            EXPECT_EQ(testing::checkImport(text, format), "");
        }
    }
}

// A long file cut short after several tracks were streamed to the store: the points already
// written must go with the refused document.
TEST(ImportFuzzTarget, ALongFileCutShortLeavesNothing) {
    const auto original = readFileText(testing::corpusFile("gpx10-mtk-m241-6trk-LARGE.gpx"));
    ASSERT_TRUE(original);
    for (const std::size_t size : {std::size_t{1048576}, original->size() / 2, original->size() - 40}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(
            testing::checkImport(std::string_view(*original).substr(0, size), testing::ImportFormat::Gpx),
            "");
    }
}

} // namespace
} // namespace velmora
