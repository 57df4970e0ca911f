#include "Velmora/interchange/ImportFile.hpp"

#include <gtest/gtest.h>

namespace velmora {

TEST(ImportFile, TheReaderIsChosenByTheExtensionInAnyLetterCase) {
    using T = ImportFile::FileType;
    struct Case {
        const char* file;
        std::optional<T> type;
    };
    const Case cases[] = {
        {"Track.GPX", T::Gpx},
        {"/tmp/a b/Run.Bin", T::Bin},
        {"from-watch.WatchBinary", T::WatchBinary},
        {"doc.kmz", T::Kmz},
        {"receiver.log", T::Log},
        {"export.xml", T::Xml},
        {"track.gpx.txt", std::nullopt},
        {"no-extension", std::nullopt},
        {".gpx", std::nullopt}, // a hidden file's name, not an extension
        {"trailing.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ImportFile::fileTypeForUrl(c.file), c.type);
    }
    EXPECT_EQ(ImportFile::fileTypes().size(), 9u); // "xml" is read but not offered
}

TEST(ImportFile, AFileWithoutAReaderCompletesWithAnErrorNamingIt) {
    for (const char* file : {"walk.gpx", "notes.txt"}) {
        SCOPED_TRACE(file);
        ImportFile::Request request;
        request.url = file;
        std::optional<ImportOutcome> outcome;
        request.completion = [&](const ImportOutcome& heard) { outcome = heard; };
        ImportFile::importUrl(request, nullptr, nullptr);
        ASSERT_TRUE(outcome && outcome->error);
        EXPECT_TRUE(outcome->nothingImported());
        EXPECT_EQ(outcome->error->file, file);
    }
}

} // namespace velmora
