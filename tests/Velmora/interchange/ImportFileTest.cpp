/*
 * Tests ImportFile::importUrl, which chooses a reader by extension, waits a start delay on the run
 * loop, reports each imported document through completion and the whole import once through
 * finished. The first test runs with no context at all and hears completion inside the call. The
 * fixture then copies samples into a store's home and drives the manual clock to check several
 * behaviours: the half-second wait, matching the extension in lower case, one completion per KMZ
 * document, a zip's files each waiting their own delay in a per-zip working folder, the zero-delay
 * case, and unreadable files leaving the store empty.
 */
#include "Velmora/interchange/ImportFile.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {

TEST(ImportFile, AFileWithoutAReaderCompletesWithAnErrorNamingIt) {
    // walk.gpx has a readable extension but no file and no context behind it, and notes.txt has an
    // unreadable extension; both must end in an error naming the file.
    for (const char* file : {"walk.gpx", "notes.txt"}) {
        SCOPED_TRACE(file);
        ImportRequest request;
        request.url = file;
        std::optional<ImportOutcome> outcome;
        request.completion = [&](const ImportOutcome& heard) { outcome = heard; };
        ImportFile::importUrl(request, nullptr, nullptr);
        // The outcome is checked right after the call with no clock advance, so this completion
        // happens inside importUrl.
        ASSERT_TRUE(outcome && outcome->error);
        EXPECT_TRUE(outcome->nothingImported());
        EXPECT_EQ(outcome->error->file, file);
    }
}

} // namespace velmora

namespace velmora {
namespace {

struct RecordingUI final : ImportUI {
    std::vector<std::pair<std::string, std::string>> alerts;
    void showAlert(const std::string& title, const std::string& message) override {
        alerts.emplace_back(title, message);
    }
};

// Imports through the dispatcher on the fixture's manual run loop.
class ImportFileDispatchTest : public ::testing::Test {
  protected:
    // Copies a fixture into the home, since a zip's and a KMZ's working files are removed after.
    std::filesystem::path place(const std::filesystem::path& fixture, const std::string& name) {
        const auto path = store.homeFolder().root() / name;
        // Without an overwrite option, copy_file throws if the target exists, so each name is
        // placed only once per test.
        std::filesystem::copy_file(fixture, path);
        return path;
    }
    // The delay defaults to the standard import delay; a test passes 0 for a caller without a
    // screen.
    void importUrl(const std::filesystem::path& url, double delay = ImportFile::kImportDelaySeconds) {
        ImportRequest request;
        request.url = url;
        request.startDelaySeconds = delay;
        request.home = store.homeFolder();
        request.showDialog = true;
        request.ui = ui;
        request.completion = [this](const ImportOutcome& outcome) { outcomes.push_back(outcome); };
        // finished is counted rather than flagged, so tests can check it fires once per import.
        request.finished = [this] { ++finished; };
        ImportFile::importUrl(request, store.container->viewContext(), nullptr);
    }
    std::int64_t count(const char* entity) {
        return store.main().count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entity)));
    }
    static std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // The error_code overloads make a missing folder give an empty list instead of throwing,
        // which is how tests see that a working folder is gone.
        for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
        return files;
    }
    testing::StoreFixture store;
    std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
    std::vector<ImportOutcome> outcomes;
    int finished = 0;
};

TEST_F(ImportFileDispatchTest, AnImportWaitsHalfASecondAndTheExtensionIsComparedInLowerCase) {
    importUrl(place(testing::corpusFile("gpx11-apple-watch-run-3seg.gpx"), "Track.GPX"));
    // At 0.49 s the import is still waiting, so nothing has been stored; the next 0.01 s reaches
    // 0.5 s and the import runs.
    store.time.advance(0.49);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(count("Track"), 0);
    store.time.advance(0.01);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(outcomes[0].tracks.size(), 1u);
    // The folder is named from the stem "Track", so the upper-case extension does not appear in
    // it.
    EXPECT_EQ(outcomes[0].tracks[0]->trackFolder()->name(), "Track");
    EXPECT_EQ(ui->alerts, (std::vector<std::pair<std::string, std::string>>{
                              {"Complete", "Imported 0 waypoints and 1 tracks from Track."}}));
}

TEST_F(ImportFileDispatchTest, AKmzWithTwoDocumentsImportsEachUnderTheKmzName) {
    importUrl(place(testing::corpusFile("kmz-two-kml-files-and-gif.kmz"), "Trip.kmz"));
    // One delay reads both of the KMZ's documents, each with its own completion and alert, but
    // finished fires only once.
    store.time.advance(0.5);
    ASSERT_EQ(outcomes.size(), 2u) << "one completion per document";
    EXPECT_EQ(ui->alerts.size(), 2u);
    EXPECT_EQ(finished, 1);
    for (const auto& outcome : outcomes)
        for (const auto& waypoint : outcome.waypoints)
            EXPECT_EQ(waypoint->group()->name(), "Trip Waypoints");
    EXPECT_TRUE(filesUnder(store.homeFolder().documents() / "kmzDir").empty()) << "its working folder goes";
}

TEST_F(ImportFileDispatchTest, AZipImportsEachFileAfterItsOwnDelay) {
    importUrl(place(testing::testData("zip/zip-gpx-and-kmz.zip"), "bundle.zip"));
    // After the zip's own delay it has only been unpacked; the files inside then start their own
    // waits.
    store.time.advance(0.5);
    EXPECT_TRUE(outcomes.empty()) << "the files inside wait their own half second";
    const auto zipDir = store.homeFolder().documents() / "zipDir";
    const auto waiting = filesUnder(zipDir);
    const auto walk = std::find_if(waiting.begin(), waiting.end(),
                                   [](const auto& file) { return file.filename() == "walk.gpx"; });
    ASSERT_NE(walk, waiting.end()) << "unpacked into the zip's own working folder";
    // A second zip at the same moment (another process of the same home, say) unpacks beside
    // it and removes nothing of the first one's.
    importUrl(place(testing::testData("zip/zip-gpx-and-kmz.zip"), "other.zip"));
    // This advance completes the first zip's three documents, while the second zip only unpacks.
    store.time.advance(0.5);
    // walk.gpx, then the KMZ's two documents; notes.txt is no importable file.
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(ui->alerts.size(), 3u);
    EXPECT_EQ(ui->alerts[0].second, "Imported 0 waypoints and 1 tracks from walk.");
    EXPECT_EQ(finished, 1) << "finished once, after the last file";
    // walk.gpx is removed after its import, even though the second zip's files still wait in the
    // same working area.
    EXPECT_FALSE(std::filesystem::exists(*walk)) << "each file goes after its import";
    // The number of tracks one zip stores is taken here, after the first zip has completed.
    const auto tracksOfOne = count("Track");
    store.time.advance(0.5);
    ASSERT_EQ(outcomes.size(), 6u) << "the second zip's files were all still there";
    // The second zip stores as many tracks again, which shows the first zip's cleanup removed none
    // of its files.
    EXPECT_EQ(count("Track"), 2 * tracksOfOne);
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE(filesUnder(zipDir).empty()) << "a zip's working folder goes after its last file";
    EXPECT_TRUE(std::filesystem::exists(store.homeFolder().root() / "bundle.zip")) << "the zip itself stays";
}

TEST_F(ImportFileDispatchTest, ACallerWithoutAScreenHasTheFilesOfAZipReadAtOnce) {
    importUrl(place(testing::testData("zip/zip-gpx-and-kmz.zip"), "bundle.zip"), 0.0);
    EXPECT_TRUE(outcomes.empty()) << "still scheduled on the loop, not read inside the call";
    // An advance of zero runs everything that is due now: with no delay the zip and all its files
    // complete in this one step.
    store.time.advance(0.0);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(finished, 1);
}

TEST_F(ImportFileDispatchTest, AFileThatCannotBeReadIsReportedByNameAndLeavesNothing) {
    struct Case {
        std::filesystem::path name;
        std::filesystem::path fixture;
    };
    // In each case the content does not suit the reader chosen by the name's extension: text under
    // .gpx, GPX under .kml, and the given zip fixture under .kmz.
    const Case cases[] = {
        {"notes.gpx", testing::testData("pasted-positions.txt")},
        {"route.kml", testing::corpusFile("gpx11-strava-route-no-times.gpx")},
        {"broken.kmz", testing::testData("zip/zip-slip-dotdot.zip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.string());
        outcomes.clear();
        ui->alerts.clear();
        importUrl(place(c.fixture, c.name.string()));
        store.time.advance(0.5);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(outcomes[0].error);
        // The alert names the file's stem and reports zero of each kind.
        EXPECT_EQ(ui->alerts,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"Error!", "Imported 0 waypoints and 0 tracks from " + c.name.stem().string() + "."}}));
    }
    // None of the three failed files left any stored object of these kinds.
    for (const char* entity : {"Track", "TrackFolder", "CoursePoint", "Waypoint", "WaypointGroup"})
        EXPECT_EQ(count(entity), 0) << entity;
}

} // namespace
} // namespace velmora
