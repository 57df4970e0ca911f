#include "Velmora/analysis/TrackAnalysis.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportFile.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr int kPoints = 40;
constexpr double kStepSeconds = 5;

// The named points of the stored track, as a table: what each export writes and each reader
// gives back.
struct Named {
    const char* name;
    double seconds; // after the track's first point
    double latitude, longitude;
    std::optional<double> altitude;
    std::optional<std::string> notes;
    std::optional<std::string> imageName;
};
const Named kNamed[] = {
    {"Gipfel Über", 50, 46.5212, 7.9161, 1561.5, std::string("Cold & windy, <b>take</b> a jacket"), {}},
    {"Bend", 120, 46.5301, 7.9242, std::nullopt, std::nullopt, {}},
    {"Hut", 150, 46.5333, 7.9275, 1498.25, std::string("Soup"), std::string("hut.png")},
};

ImageStore::Bytes hutPicture() { return testing::pictureBytes(7); }

// A recorded walk over a ridge: positions in steps of a few tens of metres, altitudes climbing
// and falling by more than the ascent threshold, whole-second times (GPX writes whole seconds),
// and the totals a recording keeps: each point's distance from the start and the track's
// distance and time.
std::shared_ptr<Track> makeRidgeWalk(ManagedObjectContext& context, const Home& home) {
    auto track = context.insertNewObject<Track>();
    track->setUniqueID(makeUniqueID());
    track->setName(std::string("Über den Grat"));
    track->setColor(Color{0.9, 0.2, 0.1, 1.0});
    track->setDate(testing::at(0));
    double distance = 0;
    std::optional<GeoCoordinate> previous;
    for (int i = 0; i < kPoints; ++i) {
        CoursePointValues v;
        v.date = testing::at(kStepSeconds * i);
        v.latitude = 46.5 + 0.00042 * i;
        v.longitude = 7.9 + 0.00031 * i + 0.0002 * std::sin(i / 3.0);
        v.altitude = 1500 + 45 * std::sin(i / 6.0) + (i % 3) * 0.5;
        if (previous)
            distance += CoordinateDistance::getDistanceBetween(*previous, {*v.latitude, *v.longitude});
        previous = GeoCoordinate{*v.latitude, *v.longitude};
        v.distance = distance;
        v.timeElapsed = kStepSeconds * i;
        v.horizontalAccuracy = 4;
        auto point = context.insertNewObject<CoursePoint>();
        point->setValues(v);
        point->setTrack(track);
    }
    track->setDistance(distance);
    track->setTime(kStepSeconds * (kPoints - 1));
    for (const auto& n : kNamed) {
        auto point = context.insertNewObject<TrackPoint>();
        point->setUniqueID(makeUniqueID());
        point->setName(std::string(n.name));
        point->setDate(testing::at(n.seconds));
        point->setLatitude(n.latitude);
        point->setLongitude(n.longitude);
        point->setAltitude(n.altitude);
        point->setNotes(n.notes);
        point->setImageName(n.imageName);
        point->setTrack(track);
    }
    EXPECT_TRUE(ImageStore(home).saveImageNamed(hutPicture(), "hut.png"));
    return track;
}

std::vector<CoursePointValues> coursePoints(ManagedObjectContext& context, const Track& track) {
    std::vector<CoursePointValues> points;
    EXPECT_TRUE(context.forEachCoursePoint(track, [&](const CoursePointValues& p) {
        points.push_back(p);
        return true;
    }));
    return points;
}

class ExportRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        track = makeRidgeWalk(store.main(), store.homeFolder());
        ASSERT_TRUE(store.main().save());
        UserDefaults::setBool(true, SettingsKey::exportWaypointsWithTrack);
    }

    // The file through the import dispatcher, as a file opened from another application.
    ImportOutcome importUrl(const fs::path& url) {
        ImportRequest request;
        request.url = url;
        request.home = store.homeFolder();
        std::vector<ImportOutcome> outcomes;
        request.completion = [&](const ImportOutcome& outcome) { outcomes.push_back(outcome); };
        ImportFile::importUrl(request, store.container->viewContext(), nullptr);
        store.time.advance(ImportFile::kImportDelaySeconds);
        EXPECT_EQ(outcomes.size(), 1u);
        return outcomes.empty() ? ImportOutcome{} : outcomes.front();
    }

    testing::StoreFixture store;
    std::shared_ptr<Track> track;
};

// GPX, KML and KMZ exports of a track with named points, read back through the import
// dispatcher. What the formats cannot carry comes back as their readers define it:
// - KML has no times: the line's points come back one second apart from the moment of the
//   import, the track's time is its number of points, and named points are dated at the import;
// - KML gives an absent altitude as 0; GPX leaves it absent, as it was;
// - the Start and End pins the export adds before and after the named points come back as named
//   points of their own, at the first and last point of the line;
// - a KMZ named point's description carries its picture reference in front of the notes, and
//   the picture itself comes back into the image store under its name;
// - GPX keeps no colour, KML keeps it to the nearest 1/255 of each channel.
TEST_F(ExportRoundTrip, ExportedFilesReadBackToTheSamePointsNamedPointsAndTotals) {
    struct Format {
        const char* name;
        std::function<ExportResult()> write;
        bool times;        // the file carries the points' times
        bool colour;       // the file carries the track's colour
        bool zeroAltitude; // an absent altitude reads back as 0
        bool picture;      // named points' pictures travel in the file
    };
    const Format formats[] = {
        {"gpx",
         [&] {
             return ExportTrack::exportGpxWithCoursePoints(store.main(), track.get(), nullptr,
                                                           store.homeFolder());
         },
         true, false, false, false},
        {"kml",
         [&] {
             return ExportTrack::exportKmlWithCoursePoints(store.main(), track.get(), nullptr, false,
                                                           store.homeFolder());
         },
         false, true, true, false},
        {"kmz",
         [&] {
             return ExportTrack::exportKmzWithCoursePoints(store.main(), track.get(), nullptr,
                                                           store.homeFolder());
         },
         false, true, true, true},
    };
    const auto original = coursePoints(store.main(), *track);
    ASSERT_EQ(original.size(), static_cast<std::size_t>(kPoints));
    const auto originalStats = TrackAnalysis::analyse(original, 0, track->distance(), track->time()).stats;
    const ImageStore images(store.homeFolder());

    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const auto file = format.write();
        ASSERT_TRUE(file) << file.error().describe();
        // The picture must come from the file, not from what the store still holds.
        fs::remove(images.imageFolder() / "hut.png");
        const Date importedAt =
            store.time.clock().now().dateByAddingTimeInterval(ImportFile::kImportDelaySeconds);

        const auto outcome = importUrl(file->file);
        ASSERT_FALSE(outcome.error) << outcome.error->describe();
        ASSERT_EQ(outcome.tracks.size(), 1u);
        EXPECT_TRUE(outcome.waypoints.empty()) << "a file of one track gives named points, not waypoints";
        const auto& copy = *outcome.tracks.front();
        EXPECT_EQ(copy.name(), track->name());

        // The line: every point, at its place and height; times where the file has them.
        const auto readBack = coursePoints(store.main(), copy);
        ASSERT_EQ(readBack.size(), original.size());
        for (std::size_t i = 0; i < original.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(readBack[i].latitude, original[i].latitude);
            EXPECT_EQ(readBack[i].longitude, original[i].longitude);
            EXPECT_EQ(readBack[i].altitude, original[i].altitude);
            const Date expected = format.times ? *original[i].date
                                               : importedAt.dateByAddingTimeInterval(static_cast<double>(i));
            ASSERT_TRUE(readBack[i].date);
            EXPECT_DOUBLE_EQ(readBack[i].date->timeIntervalSince1970(), expected.timeIntervalSince1970());
            EXPECT_NEAR(*readBack[i].distance, *original[i].distance, 1e-6);
        }

        // The totals: distance to the millimetre; the time and the date the file allows.
        EXPECT_NEAR(copy.distance().value_or(0), *track->distance(), 1e-3);
        if (format.times) {
            EXPECT_EQ(copy.time(), track->time());
            EXPECT_EQ(copy.date(), track->date());
        } else {
            EXPECT_EQ(copy.time(), static_cast<double>(kPoints));
            EXPECT_EQ(copy.date(), importedAt);
        }
        const auto stats = TrackAnalysis::analyse(readBack, 0, copy.distance(), copy.time()).stats;
        EXPECT_DOUBLE_EQ(stats.altitudeAscent, originalStats.altitudeAscent);
        EXPECT_DOUBLE_EQ(stats.altitudeDescent, originalStats.altitudeDescent);
        EXPECT_DOUBLE_EQ(stats.maxAltitudeNumber, originalStats.maxAltitudeNumber);
        EXPECT_DOUBLE_EQ(stats.minAltitudeNumber, originalStats.minAltitudeNumber);
        EXPECT_GT(originalStats.altitudeAscent, 50.0);

        if (format.colour) {
            ASSERT_TRUE(copy.color());
            const Color want = *track->color(), got = *copy.color();
            EXPECT_NEAR(got.red, want.red, 0.5 / 255);
            EXPECT_NEAR(got.green, want.green, 0.5 / 255);
            EXPECT_NEAR(got.blue, want.blue, 0.5 / 255);
            EXPECT_NEAR(got.alpha, want.alpha, 0.5 / 255);
        } else {
            EXPECT_FALSE(copy.color());
        }

        // The named points, in the file's order: Start, the track's own by date, End.
        auto named = copy.trackPoints();
        std::sort(named.begin(), named.end(),
                  [](const auto& a, const auto& b) { return a->position() < b->position(); });
        ASSERT_EQ(named.size(), std::size(kNamed) + 2);
        const auto pin = [&](const TrackPoint& point, const char* name, const CoursePointValues& at) {
            SCOPED_TRACE(name);
            EXPECT_EQ(point.name(), name);
            EXPECT_EQ(point.latitude(), at.latitude);
            EXPECT_EQ(point.longitude(), at.longitude);
            EXPECT_EQ(point.altitude(), at.altitude);
            EXPECT_EQ(point.date(), format.times ? at.date : std::optional(importedAt));
        };
        pin(*named.front(), "Start", original.front());
        pin(*named.back(), "End", original.back());
        for (std::size_t i = 0; i < std::size(kNamed); ++i) {
            const auto& want = kNamed[i];
            const auto& got = *named[i + 1];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.name(), want.name);
            EXPECT_EQ(got.latitude(), want.latitude);
            EXPECT_EQ(got.longitude(), want.longitude);
            EXPECT_EQ(got.altitude(), want.altitude || !format.zeroAltitude ? want.altitude : 0.0);
            EXPECT_EQ(got.date(), format.times ? testing::at(want.seconds) : importedAt);
            std::string notes = want.notes.value_or("");
            if (format.picture && want.imageName)
                notes = "\n      Image:\n      <img src=\"" + *want.imageName + "\" width='600'/>\n      " +
                        notes;
            EXPECT_EQ(got.notes().value_or(""), notes);
            EXPECT_EQ(got.imageName(), format.picture ? want.imageName : std::nullopt);
        }
        EXPECT_EQ(images.imageData("hut.png"), format.picture ? std::optional(hutPicture()) : std::nullopt);
        ASSERT_TRUE(images.saveImageNamed(hutPicture(), "hut.png"));
    }
}

} // namespace
} // namespace velmora
