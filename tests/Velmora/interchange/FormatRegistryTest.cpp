/*
 * Drives every format FormatRegistry lists through ImportFile's dispatcher and through each
 * format's writer. The fixture copies a sample into the home folder and starts an import with a
 * recording UI. It then advances the store's manual clock by the import delay, up to four times,
 * until finished is called, summing each document's outcome into a Tally. The tests check four
 * things: each readable extension in either letter case reaches a reader that finds data; each
 * track and waypoint writer writes the named file with the expected leading bytes and, where a
 * reader exists, reads back alike; unknown types are refused with the list of readable ones; and
 * unreadable bytes of any type end in one error and an empty store.
 */
#include "Velmora/interchange/FormatRegistry.hpp"

#include "Velmora/interchange/BinaryTrackImport.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/ImportFile.hpp"
#include "VelmoraKit/model/Entities.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Alerts are kept in order with title and message, so tests can compare the exact texts shown.
struct RecordingUI final : ImportUI {
    std::vector<std::pair<std::string, std::string>> alerts;
    void showAlert(const std::string& title, const std::string& message) override {
        alerts.emplace_back(title, message);
    }
};

// Each byte goes through unsigned char, since std::toupper on a negative char value is undefined;
// this is enough for the ASCII extensions used here.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// What the imports of one file came to, all its documents together.
struct Tally {
    long long tracks = 0, waypoints = 0, overlays = 0, coursePoints = 0;
    std::vector<Error> errors;
    // Equality compares only the four counts and ignores errors; the tests check errors on their
    // own.
    bool operator==(const Tally& other) const {
        return tracks == other.tracks && waypoints == other.waypoints && overlays == other.overlays &&
               coursePoints == other.coursePoints;
    }
};

// Files go through the dispatcher as a user's would, on the fixture's manual run loop, with a
// background context for the watch's files.
class FormatRegistryTest : public ::testing::Test {
  protected:
    fs::path place(const fs::path& fixture, const std::string& name) {
        const auto path = store.homeFolder().root() / name;
        // overwrite_existing lets the same name be placed again without copy_file failing on the
        // existing file.
        fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
        return path;
    }
    Tally importUrl(const fs::path& url) {
        Tally tally;
        ImportRequest request;
        request.url = url;
        request.home = store.homeFolder();
        request.showDialog = true;
        request.ui = ui;
        // Completion can run once per document, as for a zip or KMZ, so counts are added rather
        // than assigned and every error is kept.
        request.completion = [&](const ImportOutcome& outcome) {
            tally.tracks += outcome.trackCount();
            tally.waypoints += outcome.waypointCount();
            tally.overlays += outcome.overlays;
            for (const auto& track : outcome.tracks)
                tally.coursePoints += track->coursePointsCount();
            if (outcome.error) tally.errors.push_back(*outcome.error);
        };
        bool finished = false;
        request.finished = [&] { finished = true; };
        ImportFile::importUrl(request, store.container->viewContext(),
                              [this] { return store.container->newBackgroundContext(); });
        // Each wait is kImportDelaySeconds on the manual clock, and a zip's unpacked files wait
        // again, so several advances are allowed; the expectation below names any file that still
        // did not finish.
        for (int i = 0; i < 4 && !finished; ++i)
            store.time.advance(ImportFile::kImportDelaySeconds);
        EXPECT_TRUE(finished) << url;
        return tally;
    }
    std::int64_t count(const char* entity) {
        // Counts every stored object of the named entity through a fetch request built from the
        // shared model.
        return store.main().count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entity)));
    }
    // The lossless XML export of the stored 121-point ride, as a fixture for the XML reader.
    fs::path xmlExport() {
        // This imports the 121-point sample, then exports the single stored track as XML. It
        // returns an empty path on failure, so the fixture map still builds and the xml row fails
        // in its own loop pass.
        const auto bin = place(testing::testData("archive-ride-to-lake-121-points.bin"), "ride.bin");
        importUrl(bin);
        auto tracks = store.main().fetch<Track>();
        EXPECT_EQ(tracks.size(), 1u);
        auto written =
            ExportTrack::exportXmlWithTrack(store.main(), tracks.at(0).get(), nullptr, store.homeFolder());
        EXPECT_TRUE(written) << written.error().describe();
        return written ? written->file : fs::path();
    }

    testing::StoreFixture store;
    std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
};

TEST_F(FormatRegistryTest, EveryExtensionInEitherLetterCaseReachesItsReader) {
    const std::map<std::string, fs::path> fixtures = {
        {"csv", testing::testData("csv-date-layout-2-waypoints.csv")},
        {"gpx", testing::testData("gpx-track-name-305-bytes.gpx")},
        {"kml", testing::corpusFile("kml-gpsbabel-linestyles.kml")},
        {"kmz", testing::corpusFile("kmz-etna-groundoverlay.kmz")},
        {"bin", testing::testData("archive-ride-to-lake-121-points.bin")},
        {"zip", testing::testData("zip/zip-gpx-and-kmz.zip")},
        {"watchbinary", testing::testData("archive-ride-to-lake-121-points.bin")},
        {"log", testing::corpusFile("nmea-gpsd-quectel-l76k-gn-only.log")},
        {"nmea", testing::corpusFile("nmea-gpsbabel-gp-track.nmea")},
        {"xml", xmlExport()},
    };
    // The loop follows the registry's list, so a newly listed extension fails the ASSERT until a
    // fixture row is added. The size check at the end catches rows left for extensions no longer
    // listed.
    for (const auto& extension : FormatRegistry::readableExtensions()) {
        SCOPED_TRACE(extension);
        ASSERT_TRUE(fixtures.count(extension)) << "every readable extension has a row here";
        // The same file under a lower-case and an upper-case extension is read alike, and by a
        // reader that takes it: any other reader would refuse it or find nothing in it.
        const auto lower = importUrl(place(fixtures.at(extension), "lower." + extension));
        // For "kmz" this places the sample as "UPPER.KMZ".
        const auto upperCase = importUrl(place(fixtures.at(extension), "UPPER." + upper(extension)));
        // The streamed message is evaluated only when the expectation fails, that is, when errors
        // holds at least one entry.
        EXPECT_TRUE(lower.errors.empty()) << lower.errors.front().describe();
        EXPECT_TRUE(upperCase.errors.empty()) << upperCase.errors.front().describe();
        EXPECT_GT(lower.tracks + lower.waypoints + lower.overlays, 0);
        // Tally's equality compares only the counts, so the two runs must import the same numbers
        // of each kind.
        EXPECT_EQ(lower, upperCase);
    }
    EXPECT_EQ(fixtures.size(), FormatRegistry::readableExtensions().size());
}

std::string head(const fs::path& file, std::size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    std::string text(bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(bytes));
    // Resizing to gcount trims the buffer when the file is shorter than asked. A short file then
    // compares unequal instead of matching against trailing zero bytes.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// How a file of each format begins; empty for the text formats that begin with their data.
const std::map<std::string, std::string> kSignatures = {
    {"gpx", "<?xml"},    {"kml", "<?xml"}, {"kmz", "PK\x03\x04"},
    {"bin", "bplist00"}, {"xml", "<?xml"}, {"html", "<!DOCTYPE html>"},
    {"png", "\x89PNG"},  {"csv", ""},      {"csv-utm", ""},
};

// Each writer `export --format` may name writes where it is told, whole, and a format that is
// also read gives back what was written: the same track, point for point.
TEST_F(FormatRegistryTest, EveryFormatReachesItsWriter) {
    // This gives the writers one stored track of 121 course points to write.
    importUrl(place(testing::testData("archive-ride-to-lake-121-points.bin"), "ride.bin"));
    const auto stored = store.main().fetch<Track>();
    ASSERT_EQ(stored.size(), 1u);
    const auto& ride = *stored[0];
    ASSERT_EQ(ride.coursePointsCount(), 121);
    const auto out = store.homeFolder().root() / "out";
    fs::create_directories(out);
    for (const auto& name : FormatRegistry::trackFormatNames()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(kSignatures.count(name)) << "every track format has a row here";
        const auto* format = FormatRegistry::named(name);
        ASSERT_TRUE(format && format->trackWriter);
        // "csv-utm" is a format name, not an extension, so its output is written to a .csv file.
        const auto target = out / ("Ride." + (name == "csv-utm" ? std::string("csv") : name));
        const auto written =
            format->trackWriter(store.main(), ride, ExportDestination(store.homeFolder(), target));
        ASSERT_TRUE(written) << written.error().describe();
        EXPECT_EQ(written->file, target);
        // For csv and csv-utm the signature is empty, so zero bytes are read and the check passes
        // for any content.
        EXPECT_EQ(head(target, kSignatures.at(name).size()), kSignatures.at(name));
        // Formats without a reader stop after the signature check; the others are imported back.
        if (!format->reader) continue;
        const auto back = importUrl(target);
        EXPECT_TRUE(back.errors.empty()) << back.errors.front().describe();
        EXPECT_EQ(back.tracks, 1);
        // The round trip must give one track carrying all 121 points.
        EXPECT_EQ(back.coursePoints, 121);
    }
    // A writer given an explicit target must not also write into the default export folder. A
    // folder that was never created passes too.
    const auto exportFolder = ExportTrack::exportDirectory(store.homeFolder());
    if (fs::exists(exportFolder)) {
        EXPECT_TRUE(fs::is_empty(exportFolder)) << "a file named by the caller goes nowhere else";
    }

    // The waypoint writers, with the two waypoints of a CSV file.
    importUrl(place(testing::testData("csv-date-layout-2-waypoints.csv"), "huts.csv"));
    const auto groups = store.main().fetch<WaypointGroup>();
    ASSERT_EQ(groups.size(), 1u);
    const auto waypoints = groups[0]->waypoint();
    ASSERT_EQ(waypoints.size(), 2u);
    for (const auto& name : FormatRegistry::waypointFormatNames()) {
        SCOPED_TRACE(name);
        const auto* format = FormatRegistry::named(name);
        ASSERT_TRUE(format && format->waypointWriter);
        const auto target = out / ("Huts." + (name == "csv-utm" ? std::string("csv") : name));
        const auto written =
            format->waypointWriter(waypoints, *groups[0], ExportDestination(store.homeFolder(), target));
        ASSERT_TRUE(written) << written.error().describe();
        EXPECT_EQ(written->file, target);
        // The written result reports how many waypoints went into the file.
        EXPECT_EQ(written->count, 2);
        EXPECT_EQ(head(target, kSignatures.at(name).size()), kSignatures.at(name));
        if (!format->reader) continue;
        const auto back = importUrl(target);
        EXPECT_TRUE(back.errors.empty()) << back.errors.front().describe();
        EXPECT_EQ(back.waypoints, 2);
    }
}

TEST_F(FormatRegistryTest, AFileOfAnUnknownTypeIsRefusedWithTheKnownOnes) {
    // The cases are an unknown extension, a known one followed by .txt, no extension, a name
    // starting with a dot (its whole name is the stem, so std::filesystem gives it no extension),
    // and a trailing dot whose extension is just ".".
    for (const char* file : {"notes.txt", "track.gpx.txt", "no-extension", ".gpx", "trailing."}) {
        SCOPED_TRACE(file);
        const auto format = FormatRegistry::readerForUrl(file);
        ASSERT_FALSE(format);
        EXPECT_EQ(format.error().file, file);
        // The refusal lists the readable extensions in registry order, xml included.
        EXPECT_EQ(
            format.error().message,
            "files of this type are not read (csv, gpx, kml, kmz, bin, zip, watchbinary, log, nmea, xml)");
        // The dispatcher refuses it with the same words, at once, storing nothing.
        const auto tally = importUrl(file);
        ASSERT_EQ(tally.errors.size(), 1u);
        EXPECT_EQ(tally.errors[0].message, format.error().message);
    }
    // The list offered for picking files is the readable list without xml.
    EXPECT_EQ(FormatRegistry::fileTypes(), (std::vector<std::string>{"csv", "gpx", "kml", "kmz", "bin", "zip",
                                                                     "watchbinary", "log", "nmea"}))
        << "\"xml\" is read but not offered";
}

TEST_F(FormatRegistryTest, AnUnreadableFileOfEachTypeEndsAlike) {
    // Bytes that are neither text, XML, a zip nor an archive.
    const std::string garbage("\xff\xfe\x00\x01 not a document \x80\x81\n", 24);
    for (const auto& extension : FormatRegistry::readableExtensions()) {
        SCOPED_TRACE(extension);
        const auto path = store.homeFolder().root() / ("bad." + extension);
        std::ofstream(path, std::ios::binary) << garbage;
        // Alerts are cleared for each extension, so the comparison sees only this import's alert.
        ui->alerts.clear();
        const auto tally = importUrl(path);
        ASSERT_EQ(tally.errors.size(), 1u);
        EXPECT_NE(tally.errors[0].describe().find("bad." + extension), std::string::npos)
            << tally.errors[0].describe();
        // The alert names the file's stem, so "bad." is the stem followed by the sentence's full
        // stop.
        EXPECT_EQ(ui->alerts, (std::vector<std::pair<std::string, std::string>>{
                                  {"Error!", "Imported 0 waypoints and 0 tracks from bad."}}));
    }
    // Across every extension, a failed import stored nothing of any of these kinds.
    for (const char* entity : {"Track", "TrackFolder", "CoursePoint", "Waypoint", "WaypointGroup"})
        EXPECT_EQ(count(entity), 0) << entity;
}

} // namespace
} // namespace velmora
