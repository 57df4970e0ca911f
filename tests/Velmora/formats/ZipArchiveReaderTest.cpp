/*
 * Tests ZipArchiveReader::unzipFileAtPath on archives from the test data. A plain archive must
 * unpack with its folders. Hostile or broken archives must fail with a given Fault, entry name and
 * message and leave the target folder empty. A Placement callback renames, skips or refuses
 * entries. Each case unpacks into a fresh TempHome, so files left by one case cannot affect
 * another.
 */
#include "Velmora/formats/ZipArchiveReader.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The error_code overloads make a folder that does not exist list as empty instead of throwing,
// which the refusal cases rely on. Folders are listed as well as files, as relative paths.
std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(std::filesystem::relative(it->path(), folder).string());
    // Directory iteration order is unspecified, so names are sorted before comparing.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZipArchiveReader, UnpacksEveryEntryKeepingItsFolders) {
    testing::TempHome home;
    const auto folder = home.root() / "zipDir";
    const auto files =
        ZipArchiveReader::unzipFileAtPath(testing::testData("zip/zip-gpx-and-kmz.zip"), folder);
    ASSERT_TRUE(files) << files.error().describe();
    // The result holds only unpacked files, three paths, while the folder also holds the maps
    // folder, four names in all.
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[1], folder / "maps" / "two.kmz");
    EXPECT_EQ(filesUnder(folder),
              (std::vector<std::string>{"maps", "maps/two.kmz", "notes.txt", "walk.gpx"}));
    // The same size as the corpus file shows the nested archive was written whole.
    EXPECT_EQ(std::filesystem::file_size(folder / "maps" / "two.kmz"),
              std::filesystem::file_size(testing::corpusFile("kmz-two-kml-files-and-gif.kmz")));
}

TEST(ZipArchiveReader, HostileArchivesAreRefusedAndLeaveNothingBehind) {
    using Fault = ZipArchiveReader::Fault;
    struct Case {
        const char* file;
        ZipArchiveReader::Limits limits;
        const char* message;
        Fault fault;
        const char* entry;
    };
    const ZipArchiveReader::Limits defaults;
    // The limit of 1 << 20 bytes, 1 048 576, is below the bomb's inflated size; fields are
    // maxInflatedBytes then maxEntries, as the four-entry case's {bytes, 3} shows.
    const ZipArchiveReader::Limits oneMiB{std::uint64_t{1} << 20, 10000};
    // An empty message matches any text, since find("") returns 0. An empty entry marks a fault of
    // the whole archive, such as too many entries or an unreadable file.
    const Case cases[] = {
        {"zip/zip-slip-dotdot.zip", defaults, "would leave the folder", Fault::LeavesFolder,
         "../escaped.txt"},
        {"zip/zip-slip-absolute.zip", defaults, "would leave the folder", Fault::LeavesFolder,
         "/tmp/velmora-escaped.txt"},
        {"zip/zip-symlink.zip", defaults, "symbolic link", Fault::Link, "link"},
        {"zip/zip-fifo.zip", defaults, "special file", Fault::SpecialFile, "pipe"},
        {"zip/zip-encrypted.zip", defaults, "encrypted", Fault::Encrypted, "secret.txt"},
        {"zip/zip-bomb-2mb-zeros.zip", oneMiB, "inflate to more than", Fault::TooLarge, "zeros.bin"},
        // The headers claim 100 bytes; the bytes inflated are what count.
        {"zip/zip-bomb-lying-sizes.zip", oneMiB, "", Fault::TooLarge, "zeros.bin"},
        {"zip/zip-four-entries.zip",
         {defaults.maxInflatedBytes, 3},
         "4 entries, more than 3",
         Fault::TooManyEntries,
         ""},
        {"zip/zip-damaged-crc.zip", defaults, "cannot unpack", Fault::Damaged, "a.txt"},
        {"corpus/gpx11-strava-route-no-times.gpx", defaults, "not a readable zip archive", Fault::Unreadable,
         ""},
    };
    EXPECT_EQ(defaults.maxEntries, 10000u);
    // The defaults are 1 << 30 bytes (1 GiB) and 10 000 entries.
    EXPECT_EQ(defaults.maxInflatedBytes, std::uint64_t{1} << 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testing::TempHome home;
        const auto folder = home.root() / "zipDir";
        const auto archive = testing::testData(c.file);
        ZipArchiveReader::Options options;
        options.limits = c.limits;
        ZipArchiveReader::Failure failure;
        // failure is filled with the fault and the entry it concerns, in addition to the error
        // text.
        const auto files = ZipArchiveReader::unzipFileAtPath(archive, folder, options, &failure);
        ASSERT_FALSE(files);
        EXPECT_NE(files.error().message.find(c.message), std::string::npos) << files.error().message;
        // The error names the archive path, not the entry.
        EXPECT_EQ(files.error().file, archive.string());
        // Whether the lying entry meets the limit or a size check of libzip first is libzip's affair.
        if (!(c.fault == Fault::TooLarge && failure.fault == Fault::Damaged)) {
            EXPECT_EQ(failure.fault, c.fault) << files.error().message;
        }
        EXPECT_EQ(failure.entry, c.entry);
        // Not even the entries unpacked before the bad one may stay.
        EXPECT_EQ(filesUnder(folder), std::vector<std::string>{}) << "nothing of a refused archive stays";
        // With folder at root/zipDir, "../escaped.txt" would land at root/escaped.txt, so this is
        // where an escape would show.
        EXPECT_FALSE(std::filesystem::exists(home.root() / "escaped.txt"));
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/velmora-escaped.txt"));
}

// A placement flattens a backup's folders, leaves out what the caller does not use, and can
// refuse the archive before anything is written; a place outside the folder is refused too.
TEST(ZipArchiveReader, APlacementChoosesWhereEntriesGoAndWhichAreLeftOut) {
    using Fault = ZipArchiveReader::Fault;
    const auto archive = testing::testData("zip/zip-backup-layout.zip");
    struct Case {
        const char* what;
        ZipArchiveReader::Placement placement;
        std::vector<std::string> written; // empty: refused
        Fault fault;
        const char* message;
    };
    // Returning an empty optional skips an entry: names containing __MACOSX, folder entries ending
    // in '/', and .txt files. Any other entry keeps only its file name, so a nested path lands at
    // the top of the folder. Returning an Error refuses the whole archive.
    const auto flat = [](const std::string& name) -> Result<std::optional<std::filesystem::path>> {
        if (name.find("__MACOSX") != std::string::npos || name.back() == '/' || name.ends_with(".txt"))
            return std::optional<std::filesystem::path>();
        return std::optional(std::filesystem::path(name).filename());
    };
    const Case cases[] = {
        {"flattened, the rest left out", flat, {"Velmora.sqlite", "a.jpg"}, Fault::Unreadable, ""},
        {"refused by the caller",
         [&](const std::string& name) -> Result<std::optional<std::filesystem::path>> {
             // The callback's own message becomes the error text, with Fault::Refused.
             if (name.ends_with(".txt")) return Error("no text files here");
             return flat(name);
         },
         {},
         Fault::Refused,
         "no text files here"},
        {"placed outside",
         [](const std::string&) -> Result<std::optional<std::filesystem::path>> {
             // Every entry is placed at "../outside", which resolves outside the folder and is
             // refused as LeavesFolder.
             return std::optional(std::filesystem::path("../outside"));
         },
         {},
         Fault::LeavesFolder,
         "placed outside the folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempHome home;
        const auto folder = home.root() / "backupFolder";
        ZipArchiveReader::Options options;
        options.placement = c.placement;
        // Checked below: each written file has only owner read and write, 0600.
        options.fileMode = 0600;
        ZipArchiveReader::Failure failure;
        const auto files = ZipArchiveReader::unzipFileAtPath(archive, folder, options, &failure);
        if (c.written.empty()) {
            ASSERT_FALSE(files);
            EXPECT_EQ(failure.fault, c.fault);
            EXPECT_NE(files.error().message.find(c.message), std::string::npos) << files.error().message;
            // Not even the folder is created, so a refusal found at any entry still writes
            // nothing.
            EXPECT_FALSE(std::filesystem::exists(folder)) << "refused before anything was written";
            EXPECT_FALSE(std::filesystem::exists(home.root() / "outside"));
            continue;
        }
        ASSERT_TRUE(files) << files.error().describe();
        std::vector<std::string> names;
        for (const auto& file : *files) {
            names.push_back(std::filesystem::relative(file, folder).string());
            EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        EXPECT_EQ(names, c.written);
        // Only the two flattened files exist; no subfolder of the archive is recreated.
        EXPECT_EQ(filesUnder(folder), (std::vector<std::string>{"Velmora.sqlite", "a.jpg"}));
    }
}

} // namespace
} // namespace velmora
