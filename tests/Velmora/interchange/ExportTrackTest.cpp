/*
 * Tests ExportTrack's file naming and its archive export. The first test checks
 * removeSpecialCharactersForString against a table of inputs. The second calls filePathForName
 * repeatedly and writes a file at each returned path, so each later call must pick a name still
 * free in the documents' export folder; a name with nothing left after cleaning falls back to a
 * dated TrackExport name taken from the local day. The last test exports a saved track from a
 * store fixture with exportBinWithTrack, reads it back with TrackObject::readFromFile, and then
 * makes the export fail by putting a plain file where the export folder belongs.
 */
#include "Velmora/interchange/ExportTrack.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"
#include "VelmoraKit/records/TrackObject.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

using testing::at;

// The table shows what cleaning keeps: letters and digits of any script, spaces and tabs. A dot
// becomes an underscore, so "..." gives "___", while other punctuation (slash, dash, ampersand,
// semicolon, "!", "?", "*") is dropped, so "?!*" gives an empty string.
TEST(ExportTrack, RemovesSpecialCharactersButKeepsLettersDigitsAndSpaces) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Run 1.5 km/h", "Run 1_5 kmh"},
        {"Zürich – Straße №5", "Zürich  Straße 5"},
        {"東京 タワー!", "東京 タワー"},
        {"a\tb", "a\tb"},
        {"...", "___"},
        {"?!*", ""},
        {"Cold &amp; windy", "Cold amp windy"},
    };
    for (const auto& c : cases) {
        // The input appears in any failure message, so the failing row can be told apart.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ExportTrack::removeSpecialCharactersForString(c.in), c.out);
    }
}

// Each row's expected name depends on the rows before it, because the loop writes a file at every
// returned path. The third "Run 1.5 km/h" gpx row finds the plain name and _1 taken and gets _2,
// while the bin row is free because only the extension differs. "!!!" and "" both clean to
// nothing, fall back to TrackExport plus the date, and the second of them takes _1.
TEST(ExportTrack, FilePathsAreFreeNamesInTheExportFolder) {
    testing::TempHome home;
    // Pinning the zone to UTC makes the fallback name's date 20240131 whatever zone the machine is
    // set to.
    testing::ScopedTimeZone utc(TimeZone::fixed(0));
    const auto folder = home.home().documents() / "export";
    const Date lastOfJanuary = Date::fromTimeIntervalSince1970(1706702400.0); // 2024-01-31T12:00:00Z
    struct Case {
        const char* name;
        const char* type;
        const char* expected; // after every earlier case's file was written
    };
    const Case cases[] = {
        {"Run 1.5 km/h", "gpx", "Run 1_5 kmh.gpx"},   {"Run 1.5 km/h", "gpx", "Run 1_5 kmh_1.gpx"},
        {"Run 1.5 km/h", "gpx", "Run 1_5 kmh_2.gpx"}, {"Run 1.5 km/h", "bin", "Run 1_5 kmh.bin"},
        {"!!!", "gpx", "TrackExport20240131.gpx"},    {"", "gpx", "TrackExport20240131_1.gpx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto path = ExportTrack::filePathForName(c.name, lastOfJanuary, c.type, home.home());
        EXPECT_EQ(path, folder / c.expected);
        // Writing the file is what marks the name as taken; without it every row would get the
        // unsuffixed name.
        std::ofstream(path) << "taken";
    }
    // All five XML special characters are mapped to their entities in one string.
    EXPECT_EQ(ExportTrack::encodeXMLEntities("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
}

// The day in a name without letters is the day where the device is, not in Greenwich.
TEST(ExportTrack, TheDayOfANamelessExportIsTheLocalDay) {
    const Date noonUTC = Date::fromTimeIntervalSince1970(1706702400.0);     // 2024-01-31T12:00:00Z
    const Date lateEvening = Date::fromTimeIntervalSince1970(1706740200.0); // 2024-01-31T22:30:00Z
    struct Case {
        const char* zone;
        Date date;
        const char* expected;
    };
    // Noon UTC on 31 January is already 1 February at +13:00 but still 31 January at -10:00. 22:30
    // UTC passes midnight only where the offset is more than 1:30, as at +5:30 but not at +1:00.
    const Case cases[] = {
        {"Pacific/Auckland", noonUTC, "TrackExport20240201.gpx"},  // +13:00 in summer
        {"Pacific/Honolulu", noonUTC, "TrackExport20240131.gpx"},  // -10:00
        {"Europe/Zurich", lateEvening, "TrackExport20240131.gpx"}, // 23:30 local
        {"Asia/Kolkata", lateEvening, "TrackExport20240201.gpx"},  // 04:00 the next day
        {"UTC", lateEvening, "TrackExport20240131.gpx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // A fresh home for each row keeps an earlier row's file from forcing a _1 suffix onto the
        // compared name.
        testing::TempHome home;
        auto zone = TimeZone::named(c.zone);
        // This stops the row when the zone database has no such name, instead of running under an
        // empty zone.
        ASSERT_TRUE(zone);
        testing::ScopedTimeZone scoped(zone);
        EXPECT_EQ(ExportTrack::filePathForName("!!!", c.date, "gpx", home.home()).filename().string(),
                  c.expected);
    }
}

TEST(ExportTrack, ASavedTrackIsExportedAsATrackArchiveWithoutItsFavouriteMark) {
    testing::StoreFixture store;
    auto track = testing::makeFullTrack(store.main());
    // The slash is dropped when the file is named, which leaves the two spaces around it.
    track->setName(std::string("Evening / ride"));
    ASSERT_TRUE(store.main().save());
    // With no imported track, the track's own name names the file and the track itself is the
    // archived record.
    auto path = ExportTrack::exportBinWithTrack(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_TRUE(path);
    EXPECT_EQ(path->file.filename(), "Evening  ride.bin");
    auto record = TrackObject::readFromFile(path->file);
    ASSERT_TRUE(record) << record.error().describe();
    EXPECT_EQ(record->type, "track");
    EXPECT_FALSE(record->favorite.has_value());
    EXPECT_EQ(record->uniqueID, track->uniqueID());
    // The archive carries the fixture track's three course points.
    EXPECT_EQ(record->coursePoints->size(), 3u);

    // An imported track given beside it names the file and is what the archive holds.
    auto imported = store.main().insertNewObject<ImportedTrack>();
    imported->setName(std::string("Imported"));
    imported->setDate(at(0));
    // When an imported track is given, it names the file and is the record written, so the type
    // read back is "importedTrack".
    path = ExportTrack::exportBinWithTrack(store.main(), track.get(), imported.get(), store.homeFolder());
    ASSERT_TRUE(path);
    EXPECT_EQ(path->file.filename(), "Imported.bin");
    record = TrackObject::readFromFile(path->file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, "importedTrack");

    // A file that cannot be written is reported with the error naming where.
    const auto folder = store.homeFolder().documents() / "export";
    // With a plain file in place of the export folder, the folder cannot be created and the export
    // must fail; the error text has to contain the folder's path.
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder belongs";
    const auto failed =
        ExportTrack::exportBinWithTrack(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().describe().find(folder.string()), std::string::npos)
        << failed.error().describe();
    // An empty waypoint list with no group is expected to give a failed result.
    EXPECT_FALSE(ExportTrack::exportBinWaypoints({}, nullptr, store.homeFolder()));
}

} // namespace
} // namespace velmora
