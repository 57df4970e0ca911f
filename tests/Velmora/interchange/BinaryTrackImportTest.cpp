/*
 * Tests for importing binary track archives into a store. A fixture keeps two stores: `source` is
 * what files are exported from, and `target` is a fresh store they are imported into. Its `import`
 * helper sends every request through recording doubles for the dialog and the cloud uploader, and
 * takes the outcome from the completion before returning. The tests cover a field-by-field round
 * trip, waypoint groups, hand-built archives, repeated imports that update in place, an earlier
 * export coming back the same, undo on the main context, refused archives that must leave every
 * entity count unchanged, repeated identities, the background-context variant, and the dialog
 * wording chosen by counts.
 */
#include "Velmora/interchange/BinaryTrackImport.hpp"
#include "VelmoraKit/records/TrackObject.hpp"
#include "support/LogCapture.hpp"

#include "Platform/FileUtil.hpp"
#include "Platform/Log.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace velmora {
namespace {

using testing::at;
using testing::Bytes;
using testing::pictureBytes;
using V = ArchiveValue;

// Keeps every alert as a title and message pair, in call order, so a test can check both how many
// dialogs were shown and the text of the last one.
struct RecordingUI final : ImportUI {
    std::vector<std::pair<std::string, std::string>> alerts;
    void showAlert(const std::string& title, const std::string& message) override {
        alerts.emplace_back(title, message);
    }
};

// Stands in for the uploader and keeps one `Call` per request, in order. The context is kept only
// as a raw pointer, which is compared by identity against the background context created in the
// watch test and never dereferenced.
struct RecordingCloud final : CloudUploader {
    struct Call {
        std::vector<std::string> entities;
        bool subentities, parentEntities, subentityAssets;
        ManagedObjectContext* context;
    };
    std::vector<Call> calls;
    void updateObjects(const std::shared_ptr<ManagedObjectContext>& context,
                       const std::vector<std::shared_ptr<ManagedObject>>& objects, bool subentities,
                       bool parentEntities, bool subentityAssets) override {
        // `entities` starts empty and is filled below with the entity name of each object, in the
        // order they were passed.
        Call call{{}, subentities, parentEntities, subentityAssets, context.get()};
        for (const auto& object : objects)
            call.entities.push_back(object->entityName());
        calls.push_back(std::move(call));
    }
};

// Everything of a store that an import may create.
std::map<std::string, std::int64_t> entityCounts(ManagedObjectContext& context) {
    std::map<std::string, std::int64_t> counts;
    // Every listed entity gets a key even when its count is zero. Two maps are then equal only if
    // every count matches, which is how the tests show that an import added nothing, or exactly
    // what it added.
    for (const char* entity : {"Track", "TrackFolder", "CoursePoint", "SpeedAltitudePoint", "TrackPoint",
                               "Overlay", "Waypoint", "WaypointGroup"})
        counts[entity] = context.count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entity)));
    return counts;
}

// Collects the owner's course points in the order the context walks them. Each object ID is
// cleared so that points from two different stores compare by value alone. A failed walk is
// reported through EXPECT_TRUE without stopping the test.
std::vector<CoursePointValues> coursePointsOf(ManagedObjectContext& context, const ManagedObject& owner) {
    std::vector<CoursePointValues> out;
    EXPECT_TRUE(context.forEachCoursePoint(owner, [&](const CoursePointValues& v) {
        out.push_back(v);
        out.back().objectID = {};
        return true;
    }));
    return out;
}

// Works like `coursePointsOf`, but the samples are sorted by date afterwards so that lists from
// two stores compare equal whatever order each store returns them in.
std::vector<SpeedAltitudePointValues> samplesOf(ManagedObjectContext& context, const ManagedObject& owner) {
    std::vector<SpeedAltitudePointValues> out;
    EXPECT_TRUE(context.forEachSpeedAltitudePoint(owner, [&](const SpeedAltitudePointValues& v) {
        out.push_back(v);
        out.back().objectID = {};
        return true;
    }));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    return out;
}

// Two stores in two homes: the one a file is exported from and a fresh one it is imported into.
class BinaryTrackImportTest : public ::testing::Test {
  protected:
    // Builds a request with the dialog on, the recording doubles attached and the target's home.
    // The completion is expected to run before `importBinUrl` returns; if it does not, the test
    // records a failure and gets an empty default outcome back.
    ImportOutcome import(const std::filesystem::path& file, std::shared_ptr<WaypointGroup> group = nullptr,
                         std::shared_ptr<TrackFolder> folder = nullptr) {
        ImportRequest request;
        request.url = file;
        request.waypointGroup = std::move(group);
        request.trackFolder = std::move(folder);
        request.showDialog = true;
        request.ui = ui;
        request.cloud = cloud;
        request.home = target.homeFolder();
        std::optional<ImportOutcome> heard;
        request.completion = [&](const ImportOutcome& outcome) { heard = outcome; };
        BinaryTrackImport::importBinUrl(request, target.container->viewContext());
        EXPECT_TRUE(heard.has_value()) << "the completion was not called";
        return heard.value_or(ImportOutcome{});
    }
    // Creates the full fixture track in the source store and saves it before exporting, so the
    // exporter reads stored data. On failure it returns an empty path, which makes the later
    // import fail instead of crashing the test.
    std::filesystem::path exportedFullTrack() {
        auto track = testing::makeFullTrack(source.main());
        EXPECT_TRUE(source.main().save());
        auto path = ExportTrack::exportBinWithTrack(source.main(), track.get(), nullptr, source.homeFolder());
        EXPECT_TRUE(path) << path.error().describe();
        return path ? path->file : std::filesystem::path();
    }
    // Writes a hand-built record into the target's documents folder, the same place the other
    // archives in these tests are read from.
    std::filesystem::path writeArchive(const TrackObject& record, const std::string& name) {
        const auto path = target.homeFolder().documents() / name;
        EXPECT_TRUE(record.writeToFile(path));
        return path;
    }

    // The two stores. `source` exports and `target` receives the import; they live in separate
    // homes, so images and files do not cross between them.
    testing::StoreFixture source;
    testing::StoreFixture target;
    std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
    std::shared_ptr<RecordingCloud> cloud = std::make_shared<RecordingCloud>();
};

TEST_F(BinaryTrackImportTest, ATrackComesBackFieldByFieldInAFreshStore) {
    auto original = testing::makeFullTrack(source.main());
    // The named point's picture as a file of the image folder wins over its stored picture.
    const ImageStore sourceImages(source.homeFolder());
    std::filesystem::create_directories(sourceImages.imageFolder());
    ASSERT_TRUE(
        writeFileAtomically(sourceImages.imageFolder() / "2023-11-14T22:13:25.000Z.jpg", pictureBytes(7)));
    ASSERT_TRUE(source.main().save());
    auto file = ExportTrack::exportBinWithTrack(source.main(), original.get(), nullptr, source.homeFolder());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->file.filename(), "Col du Galibier.bin");

    const auto outcome = import(file->file);
    ASSERT_FALSE(outcome.error) << outcome.error->describe();
    ASSERT_EQ(outcome.tracks.size(), 1u);
    EXPECT_TRUE(outcome.waypoints.empty());
    // Reopening the target means that what follows reads back what the import saved, not objects
    // still held in memory by the view context.
    target.reopen();
    auto copy = target.main().objectWithUniqueID<Track>(*original->uniqueID());
    ASSERT_NE(copy, nullptr) << "the archived identity is kept";

    EXPECT_EQ(copy->name(), original->name());
    EXPECT_EQ(copy->notes(), original->notes());
    EXPECT_EQ(copy->date(), original->date());
    EXPECT_EQ(copy->time(), original->time());
    EXPECT_EQ(copy->distance(), original->distance());
    EXPECT_EQ(copy->calories(), original->calories());
    EXPECT_EQ(copy->color(), original->color());
    EXPECT_EQ(copy->syncDate(), original->syncDate());
    EXPECT_EQ(copy->type(), "track"); // the archive says where it came from, not the activity
    EXPECT_FALSE(copy->favorite().has_value());
    ASSERT_NE(copy->trackFolder(), nullptr);
    EXPECT_EQ(copy->trackFolder()->name(), "Col du Galibier");
    EXPECT_EQ(copy->folder(), "Col du Galibier");

    const auto points = coursePointsOf(target.main(), *copy);
    // The imported points must equal the source's points in the same walk order, with optional
    // fields left empty exactly as they were.
    EXPECT_EQ(points, coursePointsOf(source.main(), *original));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_FALSE(points[1].speed.has_value());
    EXPECT_FALSE(points[2].heartRate.has_value()); // a point without heart rate keeps none
    EXPECT_EQ(samplesOf(target.main(), *copy), samplesOf(source.main(), *original));

    const ImageStore targetImages(target.homeFolder());
    // Each named point is matched by its unique ID and checked field by field. Only the one named
    // "Summit" is expected to carry a picture.
    for (const auto& before : original->trackPoints()) {
        SCOPED_TRACE(before->name().value_or(""));
        auto after = target.main().objectWithUniqueID<TrackPoint>(*before->uniqueID());
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->track(), copy);
        EXPECT_EQ(after->name(), before->name());
        EXPECT_EQ(after->notes(), before->notes());
        EXPECT_EQ(after->address(), before->address());
        EXPECT_EQ(after->date(), before->date());
        EXPECT_EQ(after->latitude(), before->latitude());
        EXPECT_EQ(after->longitude(), before->longitude());
        EXPECT_EQ(after->altitude(), before->altitude());
        EXPECT_EQ(after->horizontalAccuracy(), before->horizontalAccuracy());
        EXPECT_EQ(after->verticalAccuracy(), before->verticalAccuracy());
        EXPECT_EQ(after->position(), before->position());
        EXPECT_EQ(after->positionOnMap(), before->positionOnMap());
        EXPECT_EQ(after->isWaypoint(), before->isWaypoint());
        EXPECT_EQ(after->isPreviousWaypoint(), before->isPreviousWaypoint());
        EXPECT_EQ(after->iconImageName(), before->iconImageName());
        EXPECT_EQ(after->color(), before->color());
        EXPECT_EQ(after->syncDate(), before->syncDate());
        if (before->name() == "Summit") {
            ASSERT_TRUE(after->imageName().has_value());
            EXPECT_EQ(after->imageName(), ImageStore::imageNameForDate(at(5)));
            EXPECT_EQ(targetImages.imageData(*after->imageName()), pictureBytes(7));
        } else {
            EXPECT_FALSE(after->imageName().has_value());
        }
    }
    const auto before = original->overlays().at(0);
    auto after = target.main().objectWithUniqueID<Overlay>(*before->uniqueID());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->track(), copy);
    // Overlay fields are compared by key through `valueForKey`, so any field in this list that the
    // import drops or changes shows up under its own trace.
    for (const char* key : {"name", "iconURL", "icon", "north", "south", "east", "west", "rotation",
                            "viewBoundScale", "date", "latitude", "longitude"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(after->valueForKey(key), before->valueForKey(key));
    }

    // As every import ends: the dialog and the upload of the new track.
    ASSERT_EQ(ui->alerts.size(), 1u);
    EXPECT_EQ(ui->alerts[0],
              (std::pair<std::string, std::string>{
                  "Complete", "Imported 0 waypoints, 1 tracks and 1 overlays from Col du Galibier."}));
    // The first upload is the new folder on its own, without sub-entities or parents. The last
    // upload is the track with all three flags set, so its points and assets go up with it.
    ASSERT_FALSE(cloud->calls.empty());
    EXPECT_EQ(cloud->calls.back().entities, std::vector<std::string>{"Track"});
    EXPECT_TRUE(cloud->calls.back().subentities && cloud->calls.back().parentEntities &&
                cloud->calls.back().subentityAssets);
    EXPECT_EQ(cloud->calls.front().entities, std::vector<std::string>{"TrackFolder"});
    EXPECT_FALSE(cloud->calls.front().subentities || cloud->calls.front().parentEntities);
}

// Derives the waypoint's date and latitude from its position so that waypoints in one group
// differ. For example, position 1 gives date `at(1)` and latitude 47.5. Each waypoint also gets a
// new unique ID.
std::shared_ptr<Waypoint> addWaypoint(ManagedObjectContext& context,
                                      const std::shared_ptr<WaypointGroup>& group, const std::string& name,
                                      std::int64_t position) {
    auto waypoint = context.insertNewObject<Waypoint>();
    waypoint->setUniqueID(makeUniqueID());
    waypoint->setName(name);
    waypoint->setDate(at(static_cast<double>(position)));
    waypoint->setLatitude(46.5 + static_cast<double>(position));
    waypoint->setLongitude(7.9);
    waypoint->setPosition(position);
    waypoint->setGroup(group);
    return waypoint;
}

TEST_F(BinaryTrackImportTest, AWaypointGroupComesBackInANewGroupNamedAfterTheFile) {
    auto group = source.main().insertNewObject<WaypointGroup>();
    group->setUniqueID(makeUniqueID());
    group->setName(std::string("Huts"));
    group->setDate(at(0));
    auto hut = addWaypoint(source.main(), group, "Hut", 0);
    hut->setNotes(std::string("Beds: 12"));
    hut->setAltitude(2100.0);
    hut->setType(std::string("hut"));
    hut->setFavorite(std::string("yes"));
    hut->setIconImageName(std::string("bed"));
    hut->setMapImageName(std::string("hut-map.png"));
    hut->setColor(Color{0.2, 0.4, 0.6, 0.5});
    hut->setSyncDate(at(50));
    auto picture = source.main().insertNewObject<Picture>();
    picture->setImage(pictureBytes(3));
    hut->setImage(picture);
    auto spring = addWaypoint(source.main(), group, "Spring", 1);
    ASSERT_TRUE(source.main().save());

    const auto result = ExportTrack::exportBinWaypoints({hut, spring}, group.get(), source.homeFolder());
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->count, 2);
    const std::filesystem::path file = result->file;
    EXPECT_EQ(file.filename(), "Huts.bin");

    // A group that already holds one waypoint: the new ones are numbered after it.
    auto existingGroup = target.main().insertNewObject<WaypointGroup>();
    existingGroup->setName(std::string("Mine"));
    addWaypoint(target.main(), existingGroup, "Already here", 0);
    ASSERT_TRUE(target.main().save());
    // The existing group already holds one waypoint at position 0, so the two imported waypoints
    // are expected at positions 1 and 2.
    const auto outcome = import(file, existingGroup);
    ASSERT_EQ(outcome.waypoints.size(), 2u);
    EXPECT_TRUE(outcome.tracks.empty()) << "a waypoint archive makes no empty track";
    EXPECT_EQ(entityCounts(target.main())["Track"], 0);

    auto copy = target.main().objectWithUniqueID<Waypoint>(*hut->uniqueID());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->group(), existingGroup);
    for (const char* key : {"name", "date", "latitude", "longitude", "notes", "altitude", "type", "favorite",
                            "mapImageName", "iconImageName", "color", "syncDate"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(copy->valueForKey(key), hut->valueForKey(key));
    }
    EXPECT_EQ(ImageStore(target.homeFolder()).imageData(copy->imageName().value_or("")), pictureBytes(3));
    std::vector<std::int64_t> positions;
    for (const auto& waypoint : outcome.waypoints)
        positions.push_back(waypoint->position().value_or(-1));
    // The positions are sorted because these checks do not rely on the order of
    // `outcome.waypoints`.
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(ui->alerts.back().second, "Imported 2 waypoints and 0 tracks from Huts.");

    // Without a group, the file names a new one.
    testing::StoreFixture fresh;
    // A request with only a URL and a home, and no dialog, uploader or completion, must still
    // import.
    ImportRequest request;
    request.url = file;
    request.home = fresh.homeFolder();
    BinaryTrackImport::importBinUrl(request, fresh.container->viewContext());
    auto groups = fresh.main().fetch<WaypointGroup>();
    ASSERT_EQ(groups.size(), 1u);
    // With no group given, the new group is named after the file's stem plus " Waypoints", and it
    // gets a valid unique ID of its own.
    EXPECT_EQ(groups[0]->name(), "Huts Waypoints");
    EXPECT_TRUE(isUniqueID(groups[0]->uniqueID().value_or("")));
    EXPECT_EQ(groups[0]->waypointCount(), 2);
}

TEST_F(BinaryTrackImportTest, ATrackWithWaypointsAsTheWatchSendsItRestoresBoth) {
    TrackObject record;
    record.name = "Morning run";
    record.type = "track";
    record.uniqueID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427"; // lower case: upper-cased
    std::vector<CoursePointObject> points;
    for (int i = 0; i < 4; ++i) {
        CoursePointData p;
        p.date = at(i);
        p.latitude = 47.0 + 0.001 * i;
        points.emplace_back(p);
    }
    std::reverse(points.begin(), points.end()); // a set has no order
    record.coursePoints = points;
    CoordinateObject waypoint;
    waypoint.name = "Turn";
    waypoint.uniqueID = "not an identity";
    record.waypoints = std::vector<CoordinateObject>{waypoint};
    const auto outcome = import(writeArchive(record, "run.bin"));
    ASSERT_EQ(outcome.tracks.size(), 1u);
    ASSERT_EQ(outcome.waypoints.size(), 1u);
    EXPECT_EQ(outcome.tracks[0]->uniqueID(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    const auto stored = coursePointsOf(target.main(), *outcome.tracks[0]);
    ASSERT_EQ(stored.size(), 4u);
    // The stored points come back in ascending date order even though the archive listed them in
    // reverse.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stored[static_cast<std::size_t>(i)].date, at(i));
    EXPECT_TRUE(isUniqueID(outcome.waypoints[0]->uniqueID().value_or("")));
    EXPECT_NE(outcome.waypoints[0]->uniqueID(), "not an identity");
    EXPECT_EQ(outcome.waypoints[0]->group()->name(), "run Waypoints");
    // With a count of one, the two-part message uses the singular "waypoint".
    EXPECT_EQ(ui->alerts.back().second, "Imported 1 waypoint and 1 tracks from run.");
}

// A second import of the same file must find the stored track by its identity and restore the
// archive's values onto it, without adding a second track or more points.
TEST_F(BinaryTrackImportTest, ImportingTheSameArchiveTwiceUpdatesInsteadOfDuplicating) {
    const auto file = exportedFullTrack();
    const auto first = import(file);
    ASSERT_EQ(first.tracks.size(), 1u);
    ASSERT_TRUE(target.main().save());
    const auto once = entityCounts(target.main());
    EXPECT_EQ(once.at("Track"), 1);
    EXPECT_EQ(once.at("CoursePoint"), 3);

    // The user changed the track meanwhile; the second import brings the archive's state back.
    first.tracks[0]->setName(std::string("Renamed"));
    ASSERT_TRUE(target.main().save());
    const auto second = import(file);
    ASSERT_EQ(second.tracks.size(), 1u);
    // The same object ID shows that the track was updated in place rather than replaced by a new
    // one.
    EXPECT_EQ(second.tracks[0]->objectID(), first.tracks[0]->objectID());
    target.reopen();
    // After reopening the store, every entity count matches the first import, so no points or
    // folders were duplicated.
    EXPECT_EQ(entityCounts(target.main()), once);
    EXPECT_EQ(target.main().fetch<Track>().at(0)->name(), "Col du Galibier");
}

// An archive written by an earlier build of the exporter, imported and exported again, gives the
// same archive by value: the same identity, fields, points and samples.
TEST_F(BinaryTrackImportTest, AnEarlierExportComesBackTheSameThroughImportAndExport) {
    // This fixture was written by an earlier build of the exporter. Reading it directly gives the
    // value that the re-exported archive must equal.
    const auto fixture = testing::testData("archive-ride-to-lake-121-points.bin");
    auto original = TrackObject::readFromFile(fixture);
    ASSERT_TRUE(original) << original.error().describe();
    const auto outcome = import(fixture);
    ASSERT_EQ(outcome.tracks.size(), 1u);
    auto written =
        ExportTrack::exportBinWithTrack(target.main(), outcome.tracks[0].get(), nullptr, target.homeFolder());
    ASSERT_TRUE(written);
    auto again = TrackObject::readFromFile(written->file);
    ASSERT_TRUE(again) << again.error().describe();
    // The import files the track in a folder named after the file; the rest is the archive's.
    EXPECT_EQ(again->folder, "archive-ride-to-lake-121-points");
    // The folder name and folder identity are cleared because the import fills them in and the
    // earlier archive has neither. Every other field must match.
    again->folder.reset();
    again->trackFolderUniqueID.reset();
    EXPECT_EQ(*again, *original);
    EXPECT_EQ(again->coursePoints->size(), 121u);
}

// The command line imports on the manager's main context, whose undo manager groups by turns of
// the run loop; the command turns no loop while it imports.
TEST_F(BinaryTrackImportTest, AnImportOnTheMainContextLeavesNothingToUndoWhileEditsStayUndoable) {
    constexpr int kPoints = 20000;
    TrackObject record;
    record.uniqueID = makeUniqueID();
    record.name = std::string("Long");
    std::vector<CoursePointObject> points;
    std::vector<SpeedAltitudePointsObject> samples;
    for (int i = 0; i < kPoints; ++i) {
        CoursePointData point;
        point.date = at(i);
        point.latitude = 46.0 + i * 1e-5;
        point.longitude = 7.0;
        points.emplace_back(point);
        SpeedAltitudePointData sample;
        sample.date = at(i);
        sample.altitude = 500.0 + i;
        samples.emplace_back(sample);
    }
    record.coursePoints = std::move(points);
    record.speedAltitudePoints = std::move(samples);
    const auto file = writeArchive(record, "long.bin");

    CoreDataManager::Dependencies deps;
    deps.home = target.homeFolder();
    deps.mainLoop = RunLoop::main();
    auto manager = std::make_shared<CoreDataManager>(deps);
    manager->setupCoreDataWithCompletion(nullptr);
    auto main = manager->managedObjectContext();
    ASSERT_TRUE(main && main->undoManager());

    ImportRequest request;
    request.url = file;
    request.home = target.homeFolder();
    std::optional<ImportOutcome> heard;
    request.completion = [&](const ImportOutcome& outcome) { heard = outcome; };
    BinaryTrackImport::importBinUrl(request, main);
    ASSERT_TRUE(heard && heard->tracks.size() == 1u);
    // The import must leave neither an undo group nor anything to undo, so an undo right
    // afterwards cannot remove part of an import.
    EXPECT_FALSE(main->undoManager()->canUndo());
    EXPECT_EQ(main->undoManager()->groupCount(), 0u);
    // What was saved is let go: no point of the import stays registered.
    EXPECT_LT(static_cast<StoreContext&>(*main).registeredObjectCount(), 100u);
    EXPECT_EQ(heard->tracks[0]->coursePointsCount(), kPoints);

    // A delete by hand is still taken back by undo.
    auto track = heard->tracks[0];
    // The outcome's reference to the track is dropped, so only the local `track` still holds it
    // when it is deleted.
    heard.reset();
    main->deleteObject(track);
    ASSERT_TRUE(main->save());
    EXPECT_EQ(main->count(FetchRequest(Track::entity())), 0);
    // Undo still works for edits made by hand after the import, and undoing the delete brings back
    // the track named "Long".
    ASSERT_TRUE(main->undoManager()->canUndo());
    main->undoManager()->undo();
    ASSERT_TRUE(main->save());
    ASSERT_EQ(main->count(FetchRequest(Track::entity())), 1);
    EXPECT_EQ(main->fetch<Track>().at(0)->name(), "Long");
}

// 50,000 good course points and then one with this latitude and date (seconds since 2001).
V manyPointsThen(V latitude, V date) {
    // Builds 50,000 valid points, the i-th dated i seconds after the reference date, followed by
    // one point made from the given values. `date` must hold a real number, because `ifReal()` is
    // dereferenced without a check.
    std::vector<V> members;
    for (int i = 0; i < 50000; ++i)
        members.push_back(
            V::object({"CoursePointObject",
                       {{"latitude", V::real(45.0 + i * 1e-6), false},
                        {"date", V::date(Date::fromTimeIntervalSinceReferenceDate(i)), false}}}));
    members.push_back(
        V::object({"CoursePointObject",
                   {{"latitude", std::move(latitude), false},
                    {"date", V::date(Date::fromTimeIntervalSinceReferenceDate(*date.ifReal())), false}}}));
    return V::set(std::move(members));
}

TEST_F(BinaryTrackImportTest, AnUnreadableArchiveCreatesNothingAndSaysWhy) {
    const auto truncatedSource = exportedFullTrack();
    // The truncated case keeps only the first half of a real export's bytes.
    auto bytes = readFileBytes(truncatedSource);
    ASSERT_TRUE(bytes);
    const auto truncated = target.homeFolder().documents() / "truncated.bin";
    ASSERT_TRUE(writeFileAtomically(truncated, std::span(bytes->data(), bytes->size() / 2)));
    // Archives any hand-built value tree as the root object and writes it into the documents
    // folder under `name`.
    auto handMade = [&](const V& root, const std::string& name) {
        auto archive = KeyedArchiver::archivedDataWithRootObject(root);
        EXPECT_TRUE(archive);
        const auto path = target.homeFolder().documents() / name;
        EXPECT_TRUE(writeFileAtomically(path, *archive));
        return path;
    };
    struct Case {
        const char* name;
        std::filesystem::path file;
        const char* message;
    };
    // Each case names the text that must appear in the error description. For the hostile and
    // missing cases, that text is just the file name.
    const Case cases[] = {
        {"truncated", truncated, "malformed binary property list"},
        {"a colour, not a track", testing::testData("archive-color-orange-translucent.bin"),
         "\"UIColor\" is not accepted"},
        {"a foreign record among the course points",
         handMade(V::object({"TrackObject",
                             {{"name", V::string("x"), false},
                              {"coursePoints", V::set({V::object({"SamplePoint", {}})}), false}}}),
                  "foreign.bin"),
         "\"SamplePoint\" is not accepted"},
        // Refused after many good points: those already written go too.
        {"a course point north of the pole",
         handMade(V::object({"TrackObject",
                             {{"name", V::string("x"), false},
                              {"coursePoints", manyPointsThen(V::real(91.0), V::real(0.0)), false}}}),
                  "pole.bin"),
         "latitude 91 is outside -90..90 degrees"},
        {"a course point dated beyond every calendar",
         handMade(V::object({"TrackObject",
                             {{"name", V::string("x"), false},
                              {"coursePoints", manyPointsThen(V::real(45.0), V::real(1e300)), false}}}),
                  "date.bin"),
         "has no calendar date"},
        {"hostile bytes", testing::testData("archive-bad-string-past-end.bin"),
         "archive-bad-string-past-end.bin"},
        {"missing", target.homeFolder().documents() / "none.bin", "none.bin"},
    };
    // The counts are taken once, before all the cases, so every refused archive must leave the
    // store exactly as it was. This includes the cases that fail after 50,000 points were already
    // accepted.
    const auto before = entityCounts(target.main());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The alerts, uploads and log capture are reset for each case, so each case's checks see
        // only its own single error dialog and log line.
        ui->alerts.clear();
        cloud->calls.clear();
        LogCapture log;
        const auto outcome = import(c.file);
        EXPECT_TRUE(outcome.nothingImported());
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_NE(outcome.error->describe().find(c.message), std::string::npos) << outcome.error->describe();
        EXPECT_TRUE(log.contains("import error"));
        EXPECT_EQ(entityCounts(target.main()), before);
        // A refused archive uploads nothing at all, not even a folder.
        EXPECT_TRUE(cloud->calls.empty());
        ASSERT_EQ(ui->alerts.size(), 1u);
        EXPECT_EQ(ui->alerts[0].first, "Error!");
    }
}

// The dialog counts what was stored: an identity repeated in the archive is one object.
TEST_F(BinaryTrackImportTest, RepeatedIdentitiesAreCountedOnce) {
    // Both waypoints share one identity, so the second entry updates the first and the store and
    // the dialog each count one waypoint.
    TrackObject record;
    record.name = "Huts";
    CoordinateObject hut;
    hut.uniqueID = makeUniqueID();
    hut.name = "Hut";
    CoordinateObject again = hut;
    again.name = "Hut, renamed";
    record.waypoints = std::vector<CoordinateObject>{hut, again};
    const auto waypoints = import(writeArchive(record, "huts.bin"));
    EXPECT_EQ(waypoints.waypoints.size(), 1u);
    EXPECT_EQ(entityCounts(target.main())["Waypoint"], 1);
    EXPECT_EQ(ui->alerts.back().second, "Imported 1 waypoint and 0 tracks from huts.");

    TrackObject track;
    track.name = "Lake";
    OverlaysObject overlay;
    overlay.uniqueID = makeUniqueID();
    overlay.name = "Map";
    // The same overlay appears twice, and it must be counted and stored only once.
    track.overlays = std::vector<OverlaysObject>{overlay, overlay};
    const auto overlays = import(writeArchive(track, "lake.bin"));
    EXPECT_EQ(overlays.overlays, 1);
    EXPECT_EQ(entityCounts(target.main())["Overlay"], 1);
    EXPECT_EQ(ui->alerts.back().second, "Imported 0 waypoints, 1 tracks and 1 overlays from lake.");
}

TEST_F(BinaryTrackImportTest, TheWatchVariantRestoresOnABackgroundContextAndAnswersOnTheMainThread) {
    // The export already holds the track. The target gets a folder of its own, saved before the
    // import so the import can be filed into it.
    const auto file = exportedFullTrack();
    auto folder = target.main().insertNewObject<TrackFolder>();
    folder->setName(std::string("From the watch"));
    ASSERT_TRUE(target.main().save());

    std::vector<std::shared_ptr<ManagedObjectContext>> made;
    ImportRequest request;
    request.url = file;
    request.trackFolder = folder;
    request.home = target.homeFolder();
    request.cloud = cloud;
    request.showDialog = true;
    request.ui = ui;
    std::optional<ImportOutcome> heard;
    request.completion = [&](const ImportOutcome& outcome) { heard = outcome; };
    // The factory records every background context it creates, so the test can tell which context
    // queued the uploads and how many contexts were made.
    BinaryTrackImport::importWatchBinaryUrl(request, target.container->viewContext(), [&] {
        made.push_back(target.container->newBackgroundContext());
        return made.back();
    });
    ASSERT_EQ(made.size(), 1u);
    // The import has finished on the background context, but the completion is queued for the main
    // run loop and has not run yet.
    EXPECT_FALSE(heard.has_value()) << "the completion waits for the main run loop";
    ASSERT_FALSE(cloud->calls.empty());
    for (const auto& call : cloud->calls)
        EXPECT_EQ(call.context, made[0].get()) << "uploads are queued from the background context";

    // Advancing the test clock by zero runs the work pending on the main run loop, which includes
    // the completion.
    target.time.advance(0.0);
    ASSERT_TRUE(heard.has_value());
    ASSERT_EQ(heard->tracks.size(), 1u);
    const auto& track = heard->tracks[0];
    // The tracks handed to the completion belong to the view context, not the background context
    // that stored them.
    EXPECT_EQ(track->managedObjectContext().get(), target.container->viewContext().get());
    EXPECT_EQ(track->name(), "Col du Galibier");
    EXPECT_EQ(track->trackFolder(), folder);
    EXPECT_EQ(track->coursePointsCount(), 3);
    EXPECT_EQ(ui->alerts.size(), 1u);
    // Filing the track into the given folder creates no folder named after the file.
    EXPECT_EQ(entityCounts(target.main())["TrackFolder"], 1) << "the given folder was used";
}

TEST(ImportDialog, CountsChooseTheMessageAndTheTitle) {
    struct Case {
        long long waypoints, tracks, overlays;
        const char* title;
        const char* message;
    };
    // When all counts are zero, the title is "Error!". Any overlay switches to the three-part
    // message, which keeps "waypoints" plural even for 1. Only the two-part message uses the
    // singular for exactly one waypoint. "tracks" stays plural in every case.
    const Case cases[] = {
        {0, 0, 0, "Error!", "Imported 0 waypoints and 0 tracks from a.bin."},
        {1, 0, 0, "Complete", "Imported 1 waypoint and 0 tracks from a.bin."},
        {2, 1, 0, "Complete", "Imported 2 waypoints and 1 tracks from a.bin."},
        {1, 1, 2, "Complete", "Imported 1 waypoints, 1 tracks and 2 overlays from a.bin."},
        {0, 0, 1, "Complete", "Imported 0 waypoints, 0 tracks and 1 overlays from a.bin."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto dialog = ImportDialog::forCounts(c.waypoints, c.tracks, c.overlays, "a.bin");
        EXPECT_EQ(dialog.title, c.title);
        EXPECT_EQ(dialog.message, c.message);
    }
}

} // namespace
} // namespace velmora
