/*
 * Tests the track archive records, TrackObject and its member records, against the keyed archive
 * format. It checks the exact keys and classes written, round trips, which members and values a
 * read accepts or refuses, range checks on course points, damaged bytes, conversion by an external
 * plist tool, and building records from stored and imported tracks. The helpers build fully filled
 * records with fixed identities, and hand-made ArchiveValue trees stand for archives another
 * writer could produce. plain() reads any archive without record classes so that raw keys and
 * class names can be inspected.
 */
#include "VelmoraKit/records/TrackObject.hpp"

#include "Platform/FileUtil.hpp"
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"
#include "VelmoraKit/records/SaveWaypointObject.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::at;
using testing::Bytes;
using testing::pictureBytes;
using V = ArchiveValue;

// Fixed identities, so that records built twice compare equal.
std::string id(int n) { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + n); }

// This is a linear search that returns the first field with the key, or null. It does not check
// that the value is an object, so it is only called on object values.
const V* fieldOf(const V& object, std::string_view key) {
    for (const auto& field : object.ifObject()->fields)
        if (field.key == key) return &field.value;
    return nullptr;
}

// On a failed read the failure is recorded and a default value is returned, so the later checks
// fail instead of the helper stopping the test.
V plain(const Bytes& bytes) {
    auto root = KeyedUnarchiver::unarchivedObjectOfClasses(bytes, ClassSet::anyClass());
    EXPECT_TRUE(root) << root.error().describe();
    return root ? *root : V{};
}

// A value that is not an object gives an empty key list.
std::vector<std::string> keysOf(const V& object) {
    std::vector<std::string> keys;
    if (const auto* o = object.ifObject())
        for (const auto& field : o->fields)
            keys.push_back(field.key);
    return keys;
}

// A failed archive is recorded and yields empty bytes, which later reads then refuse.
template <class T> Bytes archived(const T& record) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(record);
    EXPECT_TRUE(bytes) << bytes.error().describe();
    return bytes ? *bytes : Bytes{};
}

// Only the latitude is set; every other field stays absent.
CoursePointData coursePointAt(double latitude) {
    CoursePointData p;
    p.latitude = latitude;
    return p;
}

TrackPointsObject namedPoint(std::string name) {
    TrackPointsObject p;
    p.name = std::move(name);
    return p;
}

// Every field is set. The zero altitude and false isPreviousWaypoint show that zero and false are
// still written, as the key list below expects.
TrackPointsObject fullTrackPoint() {
    TrackPointsObject p;
    p.position = 1;
    p.longitude = 6.4;
    p.latitude = 45.0;
    p.notes = "n";
    p.date = at(1);
    p.isPreviousWaypoint = false;
    p.isWaypoint = true;
    p.altitude = 0.0;
    p.name = "Summit";
    p.imageName = "a.jpg";
    p.iconImageName = "flag";
    p.mapImageName = "m.png";
    p.uniqueID = id(1);
    p.syncDate = at(2);
    p.positionOnMap = 4;
    p.horizontalAccuracy = 5.0;
    p.verticalAccuracy = 6.0;
    p.address = "street";
    p.image = pictureBytes(1);
    p.mapImage = pictureBytes(2);
    p.iconImage = pictureBytes(3);
    p.color = Color{1.0, 0.5, 0.0, 1.0};
    return p;
}

// Values are given by position, in the same order as the keys expected for OverlaysObject below:
// name, iconURL, icon, north, south, east, west, latitude, longitude, date, rotation,
// viewBoundScale, uniqueID and syncDate.
OverlaysObject fullOverlay() {
    return {"Old map", "old-map.png", pictureBytes(4), 45.1, 45.0, 6.5,   6.3,
            45.05,     6.4,           at(3),           12.5, 1.0,  id(2), at(4)};
}

// Values are given by position, matching the nineteen CoordinateObject keys expected below, from
// longitude through waypointFolderUniqueID.
CoordinateObject fullCoordinate() {
    return {6.4,
            "notes",
            at(5),
            45.0,
            1200.0,
            "Hut",
            "yes",
            "hut",
            7,
            "icon",
            "map.png",
            "p.jpg",
            pictureBytes(5),
            pictureBytes(6),
            pictureBytes(7),
            Color{0.2, 0.4, 0.6, 1.0},
            id(3),
            at(6),
            id(4)};
}

// Every field is set, and each collection holds a single member so that the member checks can use
// index 0.
TrackObject fullTrackObject() {
    TrackObject t;
    t.time = 5400.0;
    t.distance = 18250.5;
    t.calories = 1234.0;
    t.date = at(0);
    t.name = "Col du Galibier";
    t.coursePoints = std::vector<CoursePointObject>{CoursePointObject(coursePointAt(45.0))};
    t.speedAltitudePoints =
        std::vector<SpeedAltitudePointsObject>{SpeedAltitudePointsObject({1.0, at(0), 2.0})};
    t.trackPoints = std::vector<TrackPointsObject>{fullTrackPoint()};
    t.overlays = std::vector<OverlaysObject>{fullOverlay()};
    t.waypoints = std::vector<CoordinateObject>{fullCoordinate()};
    t.type = "track";
    t.syncDate = at(7);
    t.notes = "notes";
    t.addedToiCloud = true;
    t.imageName = "t.jpg";
    t.mapImageName = "t-map.png";
    t.color = Color{0.9, 0.2, 0.1, 1.0};
    t.mapImage = pictureBytes(8);
    t.image = pictureBytes(9);
    t.uniqueID = id(5);
    t.folder = "Alps";
    t.trackFolderUniqueID = id(6);
    return t;
}

// Each record class is archived fully filled and read back without record classes. The root must
// carry the class name, and its keys must come in exactly this encoding order.
TEST(TrackArchiveRecords, WriteEveryKeyInEncodingOrderUnderTheirClassNames) {
    struct Case {
        const char* className;
        Bytes bytes;
        std::vector<std::string> keys;
    };
    // The favorite is an empty string, yet the key list below still expects "favorite", so an
    // empty text is written, not dropped.
    SaveWaypointObject save{6.4, "n",    at(1),     45.0,    10.0,  "Hut", "",   "hut",
                            2,   "icon", "map.png", "p.jpg", id(7), at(2), id(8)};
    const Case cases[] = {
        {"TrackObject",
         archived(fullTrackObject()),
         {"time",
          "distance",
          "calories",
          "date",
          "name",
          "coursePoints",
          "speedAltitudePoints",
          "trackPoints",
          "overlays",
          "waypoints",
          "type",
          "syncDate",
          "notes",
          "addedToiCloud",
          "imageName",
          "mapImageName",
          "color",
          "mapImage",
          "image",
          "uniqueID",
          "folder",
          "trackFolderUniqueID"}},
        {"TrackPointsObject",
         archived(fullTrackPoint()),
         {"position",
          "longitude",
          "latitude",
          "notes",
          "date",
          "isPreviousWaypoint",
          "isWaypoint",
          "altitude",
          "name",
          "imageName",
          "iconImageName",
          "mapImageName",
          "uniqueID",
          "syncDate",
          "positionOnMap",
          "horizontalAccuracy",
          "verticalAccuracy",
          "address",
          "image",
          "mapImage",
          "iconImage",
          "color"}},
        {"OverlaysObject",
         archived(fullOverlay()),
         {"name", "iconURL", "icon", "north", "south", "east", "west", "latitude", "longitude", "date",
          "rotation", "viewBoundScale", "uniqueID", "syncDate"}},
        {"CoordinateObject",
         archived(fullCoordinate()),
         {"longitude", "notes", "date", "latitude", "altitude", "name", "favorite", "type", "position",
          "iconImageName", "mapImageName", "imageName", "image", "mapImage", "iconImage", "color", "uniqueID",
          "syncDate", "waypointFolderUniqueID"}},
        {"SaveWaypointObject",
         archived(save),
         {"longitude", "notes", "date", "latitude", "altitude", "name", "favorite", "type", "position",
          "iconImageName", "mapImageName", "imageName", "uniqueID", "syncDate", "folderUniqueID"}},
        {"SpeedAltitudePointsObject",
         archived(SpeedAltitudePointsObject({1.0, at(0), 2.0})),
         {"speed", "date", "altitude"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const V root = plain(c.bytes);
        EXPECT_EQ(root.className(), c.className);
        EXPECT_EQ(keysOf(root), c.keys);
    }
    // What each kind of value is archived as.
    const V track = plain(cases[0].bytes);
    // Collections are archived as NSSet with members under their own classes. The track's colour
    // and pictures are NSData, and the boolean is an NSNumber.
    EXPECT_EQ(fieldOf(track, "coursePoints")->className(), "NSSet");
    EXPECT_EQ(fieldOf(track, "coursePoints")->members()->at(0).className(), "CoursePointObject");
    EXPECT_EQ(fieldOf(track, "color")->className(), "NSData");
    EXPECT_EQ(fieldOf(track, "image")->className(), "NSData");
    EXPECT_EQ(fieldOf(track, "addedToiCloud")->className(), "NSNumber");
    const V point = plain(cases[1].bytes);
    // The track point's colour bytes decode through ColorToDataTransformer back to the same
    // components.
    auto colour = ColorToDataTransformer::reverseTransformedValue(*fieldOf(point, "color")->ifData());
    ASSERT_TRUE(colour);
    EXPECT_EQ(*colour, (Color{1.0, 0.5, 0.0, 1.0}));
    // CoordinateObject archives its colour under UIColor rather than as data.
    EXPECT_EQ(fieldOf(plain(cases[3].bytes), "color")->className(), "UIColor");

    // And everything comes back.
    auto back = TrackObject::unarchive(cases[0].bytes);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, fullTrackObject());
    auto saveBack = KeyedUnarchiver::unarchivedObjectOfClass<SaveWaypointObject>(cases[4].bytes);
    ASSERT_TRUE(saveBack);
    EXPECT_EQ(*saveBack, save);
}

// Only the fields that are set are written: the track has name and trackPoints, and its member has
// only name. The unset coursePoints reads back absent, not as an empty list.
TEST(TrackArchiveRecords, AbsentNumbersAndSetsStayAbsent) {
    TrackObject sparse;
    sparse.name = "only a name";
    sparse.trackPoints = std::vector<TrackPointsObject>{namedPoint("p")};
    const Bytes bytes = archived(sparse);
    const V root = plain(bytes);
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"name", "trackPoints"}));
    EXPECT_EQ(keysOf(fieldOf(root, "trackPoints")->members()->at(0)), std::vector<std::string>{"name"});
    auto back = TrackObject::unarchive(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sparse);
    EXPECT_FALSE(back->coursePoints.has_value());
}

// Hand-made archives of the shape another writer could produce.
V trackRecord(std::vector<V::Field> fields) { return V::object({"TrackObject", std::move(fields)}); }
// A hand-made course point member with only a latitude.
V coursePoint(double latitude) {
    return V::object({"CoursePointObject", {{"latitude", V::real(latitude), false}}});
}
Bytes archiveOf(const V& root) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(root);
    EXPECT_TRUE(bytes) << bytes.error().describe();
    return bytes ? *bytes : Bytes{};
}

// A class that is not accepted for its key, at the root or among a set's members, fails the whole
// read, as does a value of the wrong kind for a key. The message names the class or the key. A
// string among course points is refused here, while a number or a date among them is skipped in a
// later test.
TEST(TrackArchiveRecords, ReadingRejectsTheWholeArchiveForAClassNotAcceptedForItsKey) {
    struct Case {
        const char* name;
        V root;
        const char* message;
    };
    const Case cases[] = {
        {"root of another record class", coursePoint(1.0), "\"CoursePointObject\" is not accepted"},
        {"root that is a list", V::array({trackRecord({})}), "\"NSArray\" is not accepted"},
        {"foreign record among course points",
         trackRecord({{"coursePoints", V::set({coursePoint(1.0), V::object({"SamplePoint", {}})}), false}}),
         "\"SamplePoint\" is not accepted"},
        {"text among course points",
         trackRecord({{"coursePoints", V::set({coursePoint(1.0), V::string("x")}), false}}),
         "\"NSString\" is not accepted"},
        {"a track point among course points",
         trackRecord({{"coursePoints", V::set({V::object({"TrackPointsObject", {}})}), false}}),
         "\"TrackPointsObject\" is not accepted"},
        {"a dictionary for a set", trackRecord({{"overlays", V::dictionary({}), false}}),
         "\"NSDictionary\" is not accepted"},
        {"a number for the name", trackRecord({{"name", V::integer(3), false}}), "name"},
        {"text for the colour", trackRecord({{"color", V::string("red"), false}}), "color"},
        {"text for a member's latitude",
         trackRecord(
             {{"coursePoints",
               V::set({V::object({"CoursePointObject", {{"latitude", V::string("45"), false}}})}), false}}),
         "latitude"},
        {"a set for a waypoint's colour",
         trackRecord({{"waypoints", V::set({V::object({"CoordinateObject", {{"color", V::set({}), false}}})}),
                       false}}),
         "color"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = TrackObject::unarchive(archiveOf(c.root));
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
    }
}

// A point no map, distance or date text can show refuses the whole archive, with the reason.
TEST(TrackArchiveRecords, CoursePointsOffTheGlobeOrTheCalendarRefuseTheArchive) {
    // The point starts with a valid latitude and then adds the given key. For the latitude cases
    // the key appears twice, and the expected messages show that the out-of-range value is the one
    // that gets checked.
    auto pointWith = [](const char* key, V value) {
        return V::object(
            {"CoursePointObject", {{"latitude", V::real(45.0), false}, {key, std::move(value), false}}});
    };
    auto dated = [](double secondsSince1970) {
        return V::date(Date::fromTimeIntervalSince1970(secondsSince1970));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        V point;
        const char* message; // empty: the point is read
    };
    // The limits are inclusive: latitude -90 to 90 and longitude -180 to 180, with NaN and
    // infinities refused. Dates must fall from the first second of year 1 to the last second of
    // 9999: 253402300799 is read, and one second later is refused.
    const Case cases[] = {
        {"latitude beyond the pole", pointWith("latitude", V::real(90.000001)), "latitude 90.000001"},
        {"latitude not a number", pointWith("latitude", V::real(nan)), "latitude nan"},
        {"latitude infinite", pointWith("latitude", V::real(-inf)), "latitude -inf"},
        {"longitude beyond the antimeridian", pointWith("longitude", V::real(-180.5)), "longitude -180.5"},
        {"longitude infinite", pointWith("longitude", V::real(inf)), "longitude inf"},
        {"date far in the future", pointWith("date", dated(1e300)), "has no calendar date"},
        {"date far in the past", pointWith("date", dated(-1e300)), "has no calendar date"},
        {"date after the year 9999", pointWith("date", dated(253402300800.0)), "has no calendar date"},
        {"the poles", pointWith("latitude", V::real(-90.0)), ""},
        {"the antimeridian", pointWith("longitude", V::real(180.0)), ""},
        {"the last second of 9999", pointWith("date", dated(253402300799.0)), ""},
        {"the first second of year 1", pointWith("date", dated(-62135596800.0)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes =
            archiveOf(trackRecord({{"coursePoints", V::set({coursePoint(1.0), c.point}), false}}));
        auto read = TrackObject::unarchive(bytes);
        if (std::string_view(c.message).empty()) {
            ASSERT_TRUE(read) << read.error().describe();
            EXPECT_EQ(read->coursePoints->size(), 2u);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find("course point 2 of the archive"), std::string::npos)
            << read.error().message;
        EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
    }
}

// Newer writers archive the members under the value records' classes.
TEST(TrackArchiveRecords, PointsUnderTheValueRecordClassesAreReadBesideTheMemberClasses) {
    auto sample = [](const char* className, double speed) {
        return V::object({className, {{"speed", V::real(speed), false}}});
    };
    const V root = trackRecord({{"coursePoints",
                                 V::set({coursePoint(1.0), V::object({"VelmoraKit.CoursePointData",
                                                                      {{"latitude", V::real(2.0), false}}})}),
                                 false},
                                {"speedAltitudePoints",
                                 V::set({sample("SpeedAltitudePointsObject", 3.0),
                                         sample("VelmoraKit.SpeedAltitudePointData", 4.0)}),
                                 false}});
    auto read = TrackObject::unarchive(archiveOf(root));
    ASSERT_TRUE(read) << read.error().describe();
    ASSERT_EQ(read->coursePoints->size(), 2u);
    EXPECT_EQ(read->coursePoints->at(0).fields().latitude, 1.0);
    EXPECT_EQ(read->coursePoints->at(1).fields().latitude, 2.0);
    ASSERT_EQ(read->speedAltitudePoints->size(), 2u);
    EXPECT_EQ(read->speedAltitudePoints->at(0).fields().speed, 3.0);
    EXPECT_EQ(read->speedAltitudePoints->at(1).fields().speed, 4.0);
}

// The unknown "cadence" key is ignored, and the number and date among the course points are
// dropped, leaving 2 points with the second at latitude 3. Overlays given as an array are
// accepted. The uniqueID "ABC" is kept as given even though it is no UUID.
TEST(TrackArchiveRecords, ReadingIgnoresUnknownKeysAndPlainMembersAndAcceptsListsForSets) {
    const Bytes junkColour = {1, 2, 3};
    const V root = trackRecord({
        {"name", V::string("Loop"), false},
        {"cadence", V::real(80.0), false},
        {"coursePoints", V::set({coursePoint(1.0), V::real(2.0), V::date(at(0)), coursePoint(3.0)}), false},
        {"overlays", V::array({V::object({"OverlaysObject", {{"name", V::string("o"), false}}})}), false},
        {"color", V::data(junkColour), false},
        {"uniqueID", V::string("ABC"), false},
    });
    auto read = TrackObject::unarchive(archiveOf(root));
    ASSERT_TRUE(read) << read.error().describe();
    EXPECT_EQ(read->name, "Loop");
    ASSERT_TRUE(read->coursePoints);
    ASSERT_EQ(read->coursePoints->size(), 2u);
    EXPECT_EQ(read->coursePoints->at(1).fields().latitude, 3.0);
    ASSERT_TRUE(read->overlays);
    EXPECT_EQ(read->overlays->at(0).name, "o");
    // Colour bytes that hold no colour leave the colour absent and the rest of the track intact.
    EXPECT_FALSE(read->color.has_value());
    EXPECT_EQ(read->uniqueID, "ABC");
}

// Every test-data file whose name starts with "archive-bad-" must fail with an error that names
// the file, and there must be more than ten of them.
TEST(TrackArchiveRecords, MalformedAndTruncatedArchivesFailWithoutCrashing) {
    std::vector<std::filesystem::path> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(testing::testData("")))
        if (entry.path().filename().string().rfind("archive-bad-", 0) == 0) corpus.push_back(entry.path());
    ASSERT_GT(corpus.size(), 10u);
    for (const auto& path : corpus) {
        SCOPED_TRACE(path.filename().string());
        auto read = TrackObject::readFromFile(path);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().file.find(path.filename().string()), std::string::npos);
    }
    const Bytes whole = archived(fullTrackObject());
    // Every prefix, in steps of 97 bytes from empty, must be refused.
    for (std::size_t length = 0; length < whole.size(); length += 97) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(TrackObject::unarchive(std::span(whole.data(), length)));
    }
    // Bytes flipped here and there: each read ends, whatever it decides.
    for (std::size_t at = 8; at < whole.size(); at += 131) {
        Bytes flipped = whole;
        flipped[at] ^= 0x5A;
        (void)TrackObject::unarchive(flipped);
    }
}

// This test is skipped when plistutil is absent. The archive is written to a file, converted to
// XML and must show the keyed-archiver markers, the record and set class names and the last track
// key. The paths are quoted for the shell.
TEST(TrackArchiveRecords, TheArchiveIsABinaryPropertyListThatPlistutilConverts) {
    VELMORA_REQUIRE_TOOL(!testing::findProgram("plistutil").empty(), "plistutil is not installed");
    testing::TempHome home;
    const auto bin = home.root() / "track.bin";
    const auto xml = home.root() / "track.xml";
    ASSERT_TRUE(fullTrackObject().writeToFile(bin));
    const std::string command = "plistutil -i '" + bin.string() + "' -o '" + xml.string() + "' -f xml";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto text = readFileText(xml);
    ASSERT_TRUE(text);
    for (const char* expected :
         {"<key>$archiver</key>", "<string>NSKeyedArchiver</string>", "<key>$top</key>",
          "<string>TrackObject</string>", "<string>CoursePointObject</string>", "<string>NSSet</string>",
          "<key>trackFolderUniqueID</key>"}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(text->find(expected), std::string::npos);
    }
}

class TrackObjectStoreTest : public ::testing::Test {
  protected:
    testing::StoreFixture store;
};

// The image loader is asked only for Summit's imageName, not for the track's own image name, and
// it returns nothing, so the stored picture is used. The favourite is not copied, the type becomes
// "track" whatever the stored activity, and onMap is copied into the record but never archived.
TEST_F(TrackObjectStoreTest, FromATrackCopiesEveryAttributeButFavoriteAndTypesItAsATrack) {
    auto track = testing::makeFullTrack(store.main());
    ASSERT_TRUE(store.main().save());
    std::vector<std::string> asked;
    auto record =
        TrackObject::fromTrack(store.main(), *track, [&](const std::string& name) -> std::optional<Bytes> {
            asked.push_back(name);
            return std::nullopt; // not in the image folder: the stored picture is taken
        });
    ASSERT_TRUE(record) << record.error().describe();

    EXPECT_EQ(record->uniqueID, track->uniqueID());
    EXPECT_EQ(record->name, "Col du Galibier");
    EXPECT_EQ(record->notes, track->notes());
    EXPECT_EQ(record->date, at(0.25));
    EXPECT_EQ(record->distance, 18250.5);
    EXPECT_EQ(record->time, 5400.0);
    EXPECT_EQ(record->calories, 1234.0);
    EXPECT_EQ(record->color, track->color());
    EXPECT_EQ(record->imageName, "track.jpg");
    EXPECT_EQ(record->mapImageName, "track-map.png");
    EXPECT_EQ(record->folder, "Alps");
    EXPECT_EQ(record->addedToiCloud, false);
    EXPECT_EQ(record->syncDate, at(9000));
    EXPECT_EQ(record->onMap, true);
    EXPECT_FALSE(record->favorite.has_value());
    EXPECT_EQ(record->type, "track");

    ASSERT_TRUE(record->coursePoints && record->speedAltitudePoints && record->trackPoints &&
                record->overlays);
    std::vector<CoursePointValues> stored;
    ASSERT_TRUE(store.main().forEachCoursePoint(*track, [&](const CoursePointValues& v) {
        stored.push_back(v);
        return true;
    }));
    ASSERT_EQ(record->coursePoints->size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        // The course points are compared in the order the store iterates them.
        EXPECT_EQ(record->coursePoints->at(i).fields(), CoursePointData::fromValues(stored[i]));
    }
    EXPECT_FALSE(record->coursePoints->at(1).fields().speed.has_value());
    EXPECT_FALSE(record->coursePoints->at(2).fields().heartRate.has_value());
    EXPECT_EQ(record->speedAltitudePoints->size(), 2u);

    auto summit = std::find_if(record->trackPoints->begin(), record->trackPoints->end(),
                               [](const TrackPointsObject& p) { return p.name == "Summit"; });
    ASSERT_NE(summit, record->trackPoints->end());
    EXPECT_EQ(summit->color, (Color{0.0, 0.5, 1.0, 0.75}));
    EXPECT_EQ(summit->image, pictureBytes(1));
    EXPECT_EQ(summit->positionOnMap, 3);
    EXPECT_EQ(summit->isPreviousWaypoint, false);
    EXPECT_EQ(asked, std::vector<std::string>{"2023-11-14T22:13:25.000Z.jpg"});
    EXPECT_EQ(record->overlays->at(0).icon, pictureBytes(2));
    EXPECT_EQ(record->overlays->at(0).uniqueID, track->overlays().at(0)->uniqueID());

    // Neither the favourite mark nor the map flag is written.
    const V root = plain(*record->archivedData());
    EXPECT_EQ(fieldOf(root, "favorite"), nullptr);
    EXPECT_EQ(fieldOf(root, "onMap"), nullptr);
}

// The streamed archive is the archive the records make, read back value by value: the same
// fields, points and samples in date order, named points with their pictures, overlays.
TEST_F(TrackObjectStoreTest, TheStreamedArchiveReadsBackAsTheRecordsArchive) {
    auto track = testing::makeFullTrack(store.main());
    auto imported = store.main().insertNewObject<ImportedTrack>();
    imported->setName(std::string("Imported"));
    imported->setDate(at(5));
    // The imported track's points are inserted in reverse date order (3, 2, 1), so the streamed
    // archive's date ordering is put to the test.
    for (int i = 3; i > 0; --i) {
        auto point = store.main().insertNewObject<CoursePoint>();
        point->setDate(at(i));
        point->setLatitude(10.0 + i);
        point->setImportedTrack(imported);
    }
    ASSERT_TRUE(store.main().save());
    // Only Summit's image name yields bytes; every other name falls back to the stored picture.
    const TrackObject::ImageLoader images = [](const std::string& name) -> std::optional<Bytes> {
        if (name == "2023-11-14T22:13:25.000Z.jpg") return pictureBytes(9);
        return std::nullopt;
    };
    const auto folder = store.homeFolder().documents();
    std::filesystem::create_directories(folder);

    auto expected = TrackObject::fromTrack(store.main(), *track, images);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(TrackObject::writeTrackArchive(store.main(), *track, folder / "track.bin", images));
    auto streamed = TrackObject::readFromFile(folder / "track.bin");
    ASSERT_TRUE(streamed) << streamed.error().describe();
    auto inMemory = TrackObject::unarchive(*expected->archivedData());
    ASSERT_TRUE(inMemory);
    // The archive written straight to the file must read back equal to the in-memory record's
    // archive.
    EXPECT_EQ(*streamed, *inMemory);
    EXPECT_EQ(streamed->coursePoints->size(), 3u);
    EXPECT_EQ(streamed->speedAltitudePoints->size(), 2u);

    auto expectedImported = TrackObject::fromImportedTrack(store.main(), *imported, images);
    ASSERT_TRUE(expectedImported);
    ASSERT_TRUE(
        TrackObject::writeImportedTrackArchive(store.main(), *imported, folder / "imported.bin", images));
    auto streamedImported = TrackObject::readFromFile(folder / "imported.bin");
    ASSERT_TRUE(streamedImported) << streamedImported.error().describe();
    EXPECT_EQ(*streamedImported, *TrackObject::unarchive(*expectedImported->archivedData()));
    // The imported track has no samples, so the key is absent instead of holding an empty set.
    EXPECT_FALSE(streamedImported->speedAltitudePoints.has_value());
    // Nothing but the archive is left in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++files;
    // Only the two archives are left in the folder, so the streamed writes leave no other files
    // behind.
    EXPECT_EQ(files, 2u);
}

// For a named activity, "Other", an absent type and an empty one, the record's type is archived as
// "track" and the set favourite is dropped. fromTrack is called here without an image loader.
TEST_F(TrackObjectStoreTest, TheTypeSaysTrackWhateverTheActivity) {
    for (std::optional<std::string> activity :
         {std::optional<std::string>("Running"), std::optional<std::string>("Other"),
          std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(activity.value_or("(none)"));
        auto track = store.main().insertNewObject<Track>();
        track->setType(activity);
        track->setFavorite(std::string("★"));
        auto record = TrackObject::fromTrack(store.main(), *track);
        ASSERT_TRUE(record);
        auto back = TrackObject::unarchive(*record->archivedData());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type, "track");
        EXPECT_FALSE(back->favorite.has_value());
    }
}

// Only name, time, distance, date and the points are taken. Calories, notes and colour are left
// out, the type becomes "importedTrack", and overlays are present but empty.
TEST_F(TrackObjectStoreTest, FromAnImportedTrackTakesNameTimeDistanceDateAndItsPoints) {
    auto imported = store.main().insertNewObject<ImportedTrack>();
    imported->setName(std::string("From a file"));
    imported->setTime(60.0);
    imported->setDistance(100.0);
    imported->setDate(at(0));
    imported->setCalories(5.0);
    imported->setNotes(std::string("not taken"));
    imported->setColor(Color{1, 0, 0, 1});
    for (int i = 0; i < 2; ++i) {
        auto point = store.main().insertNewObject<CoursePoint>();
        point->setDate(at(i));
        point->setImportedTrack(imported);
    }
    auto named = store.main().insertNewObject<TrackPoint>();
    named->setName(std::string("P"));
    named->setImportedTrack(imported);

    auto record = TrackObject::fromImportedTrack(store.main(), *imported);
    ASSERT_TRUE(record);
    TrackObject expected;
    expected.name = "From a file";
    expected.time = 60.0;
    expected.distance = 100.0;
    expected.date = at(0);
    expected.type = "importedTrack";
    // The member lists are copied from the record, so the equality checks only the top-level
    // fields and which lists are present. That includes speedAltitudePoints staying absent.
    expected.coursePoints = record->coursePoints;
    expected.trackPoints = record->trackPoints;
    expected.overlays = std::vector<OverlaysObject>{};
    EXPECT_EQ(*record, expected);
    EXPECT_EQ(record->coursePoints->size(), 2u);
    ASSERT_EQ(record->trackPoints->size(), 1u);
    EXPECT_EQ(record->trackPoints->at(0).name, "P");
}

} // namespace
} // namespace velmora
