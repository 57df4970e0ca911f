/*
 * Tests unpacking a zip archive into a folder. A good archive yields its entries with their
 * subfolders intact. Archives that escape the folder, hold links, inflate past a byte limit, hold
 * too many entries, are damaged or are no zip at all are refused with a message naming the
 * archive. Every refusal must leave the target folder empty and write nothing outside it.
 */
#include "Velmora/interchange/ZipArchiveReader.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Lists folders and files as paths relative to `folder`, sorted so that comparisons do not depend
// on directory order. If the folder does not exist, the iterator sets `ec` and the list comes back
// empty, which is what a refused archive must produce.
std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZipArchiveReader, UnpacksEveryEntryKeepingItsFolders) {
    testing::TempHome home;
    const auto folder = home.root() / "zipDir";
    const auto files =
        ZipArchiveReader::unzipFileAtPath(testing::testData("zip/zip-gpx-and-kmz.zip"), folder);
    ASSERT_TRUE(files) << files.error().describe();
    ASSERT_EQ(files->size(), 3u);
    // Entry 1 lies in a subfolder, so the returned path must keep that folder.
    EXPECT_EQ((*files)[1], folder / "maps" / "two.kmz");
    // The listing also holds the "maps" folder itself, which the returned file list of three does
    // not.
    EXPECT_EQ(filesUnder(folder),
              (std::vector<std::string>{"maps", "maps/two.kmz", "notes.txt", "walk.gpx"}));
    // The unpacked kmz must have the size of the corpus file it was made from.
    EXPECT_EQ(std::filesystem::file_size(folder / "maps" / "two.kmz"),
              std::filesystem::file_size(testing::corpusFile("kmz-two-kml-files-and-gif.kmz")));
}

TEST(ZipArchiveReader, HostileArchivesAreRefusedAndLeaveNothingBehind) {
    struct Case {
        const char* file;
        ZipArchiveReader::Limits limits;
        const char* message;
    };
    const ZipArchiveReader::Limits defaults;
    // A 1 MiB byte limit with the default entry count, small enough to stop the 2 MB bomb.
    const ZipArchiveReader::Limits oneMiB{std::uint64_t{1} << 20, 10000};
    const Case cases[] = {
        {"zip/zip-slip-dotdot.zip", defaults, "would leave the folder"},
        {"zip/zip-slip-absolute.zip", defaults, "would leave the folder"},
        {"zip/zip-symlink.zip", defaults, "symbolic link"},
        {"zip/zip-bomb-2mb-zeros.zip", oneMiB, "inflate to more than"},
        // The headers claim 100 bytes; the bytes inflated are what count.
        {"zip/zip-bomb-lying-sizes.zip", oneMiB, ""},
        {"zip/zip-four-entries.zip", {defaults.maxInflatedBytes, 3}, "4 entries, more than 3"},
        {"zip/zip-damaged-crc.zip", defaults, "cannot unpack"},
        {"corpus/gpx11-strava-route-no-times.gpx", defaults, "not a readable zip archive"},
    };
    EXPECT_EQ(defaults.maxEntries, 10000u);
    EXPECT_EQ(defaults.maxInflatedBytes, std::uint64_t{1} << 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testing::TempHome home;
        const auto folder = home.root() / "zipDir";
        const auto archive = testing::testData(c.file);
        const auto files = ZipArchiveReader::unzipFileAtPath(archive, folder, c.limits);
        ASSERT_FALSE(files);
        // Every message is searched for its case's text. For an empty text, find returns 0 and any
        // message passes, so only the refusal itself is checked.
        EXPECT_NE(files.error().message.find(c.message), std::string::npos) << files.error().message;
        EXPECT_EQ(files.error().file, archive.string());
        // The target folder must hold nothing, or not exist at all.
        EXPECT_EQ(filesUnder(folder), std::vector<std::string>{}) << "nothing of a refused archive stays";
        EXPECT_FALSE(std::filesystem::exists(home.root() / "escaped.txt"));
    }
    // Checked once after all cases: no case may have written this file under /tmp.
    EXPECT_FALSE(std::filesystem::exists("/tmp/velmora-escaped.txt"));
}

} // namespace
} // namespace velmora
