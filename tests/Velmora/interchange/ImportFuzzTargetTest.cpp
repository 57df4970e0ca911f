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

} // namespace
} // namespace velmora
