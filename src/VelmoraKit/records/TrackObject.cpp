/*
 * Builds the TrackObject archive record from a stored Track or ImportedTrack and reads it back,
 * either whole or member by member. Field tables fix the order of the scalar keys, and the five
 * member sets are encoded between the leading and trailing tables. The streamed writer keeps that
 * same order while it pulls course points and samples from the store straight into a KeyedArchiver
 * feeding an AtomicFileWriter. Headers (fields, named points, overlays and type) are built first
 * and shared by the in-memory and streamed paths. Reads check each course point's position and
 * date and stop at the first bad one.
 */
#include "VelmoraKit/records/TrackObject.hpp"

#include "VelmoraKit/records/PointCheck.hpp"

#include "Platform/AtomicFileWriter.hpp"
#include "Platform/FileUtil.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/model/ImportedTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Overlay.hpp"
#include "VelmoraKit/model/Picture.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/records/detail/RecordFields.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace velmora {

namespace {
using T = TrackObject;
using namespace detail;

// Encoding order: these keys, then the five member sets, then the rest.
const std::array<RecordField<T>, 5> kLeadingFields{
    number("time", &T::time), number("distance", &T::distance), number("calories", &T::calories),
    date("date", &T::date),   text("name", &T::name),
};
// Written after every member set. The memory fields below are reachable only through
// setValueForKey; neither encoding nor decoding uses them.
const std::array<RecordField<T>, 12> kTrailingFields{
    text("type", &T::type),           date("syncDate", &T::syncDate),
    text("notes", &T::notes),         flag("addedToiCloud", &T::addedToiCloud),
    text("imageName", &T::imageName), text("mapImageName", &T::mapImageName),
    colourData("color", &T::color),   image("mapImage", &T::mapImage),
    image("image", &T::image),        text("uniqueID", &T::uniqueID),
    text("folder", &T::folder),       text("trackFolderUniqueID", &T::trackFolderUniqueID),
};
// Fields that copy by attribute name but are never archived.
const std::array<RecordField<T>, 2> kMemoryFields{
    text("favorite", &T::favorite),
    flag("onMap", &T::onMap),
};

// A member set: written as a set; read from a set (or a list, which some writers use) whose
// members are numbers, dates or the key's member class, the first two left out.
template <class M> std::optional<std::vector<M>> decodeMembers(KeyedUnarchiver& coder, std::string_view key) {
    const ClassSet plain{ArchiveClass::kNSNumber, ArchiveClass::kNSDate};
    // An absent key, or one whose class is not accepted from this pair, leaves the member set
    // absent.
    auto collection = coder.classNameForKey(key, {ArchiveClass::kNSSet, ArchiveClass::kNSArray});
    if (!collection) return std::nullopt;
    // A set is read as a set; anything else accepted above is read as a list.
    if (ClassSet{ArchiveClass::kNSSet}.accepts(*collection))
        return coder.decodeSetOfObjectsOfClass<M>(key, plain);
    return coder.decodeArrayOfObjectsOfClass<M>(key, plain);
}

// Built once on first call and shared by both archived-point walks.
const ClassSet& memberCollections() {
    static const ClassSet set{ArchiveClass::kNSSet, ArchiveClass::kNSArray};
    return set;
}
const ClassSet& plainMembers() {
    static const ClassSet set{ArchiveClass::kNSNumber, ArchiveClass::kNSDate};
    return set;
}

// A course point is stored only when its position is a position and its date a date: a reader
// would otherwise keep a point that no map, distance or date text can show. Altitudes are not
// judged here: an archive is refused whole, and a track is not lost for one fill value.
std::optional<std::string> coursePointProblem(const CoursePointData& point) {
    // Altitude is passed as nullopt, so only latitude, longitude and date are judged; a returned
    // string names the problem.
    return PointCheck::problem(point.latitude, point.longitude, std::nullopt, point.date);
}

template <class M>
void encodeMembers(KeyedArchiver& coder, std::string_view key, const std::optional<std::vector<M>>& members) {
    // An absent set writes no key, so a reader gets it back absent; an empty set is still written.
    if (members) coder.encodeSetOfObjects(key, *members);
}

// Named points with their pictures: the image file named by the point, else its stored picture.
Result<std::vector<TrackPointsObject>> namedPoints(const std::vector<std::shared_ptr<TrackPoint>>& points,
                                                   const TrackObject::ImageLoader& images) {
    std::vector<TrackPointsObject> records;
    records.reserve(points.size());
    for (const auto& point : points) {
        // Copies every TrackPoint attribute that the record has a key for.
        auto record = TrackPointsObject::fromTrackPoint(*point);
        // A non-empty imageName with a loader asks the loader first, and its answer replaces any
        // image copied from the attributes.
        if (record.imageName && !record.imageName->empty() && images)
            record.image = images(*record.imageName);
        // When no image is left after that, the point's stored Picture supplies one, if it has
        // one.
        if (!record.image)
            if (auto picture = point->image()) record.image = picture->image();
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<OverlaysObject> overlayRecords(const std::vector<std::shared_ptr<Overlay>>& overlays) {
    std::vector<OverlaysObject> records;
    records.reserve(overlays.size());
    // One record per overlay, in the order the track gives them.
    for (const auto& overlay : overlays)
        records.push_back(OverlaysObject::fromOverlay(*overlay));
    return records;
}

// Collects every course point before touching the record, so coursePoints is set only when the
// whole walk succeeded. The callback returns true to go on.
Status streamCoursePoints(ManagedObjectContext& context, const ManagedObject& owner, TrackObject& record) {
    std::vector<CoursePointObject> points;
    auto status = context.forEachCoursePoint(owner, [&](const CoursePointValues& values) {
        points.push_back(CoursePointObject::initWithValues(values));
        return true;
    });
    if (!status) return status;
    record.coursePoints = std::move(points);
    return Status::success();
}
} // namespace

Result<TrackObject> TrackObject::trackHeader(const Track& track, const ImageLoader& images) {
    TrackObject record;
    // Each attribute the Track entity declares is offered to setValueForKey, and keys the record
    // lacks are refused and dropped. favorite is skipped, so a header never carries it even though
    // setValueForKey would accept it.
    for (const auto& attribute : track.entityDescription().attributes()) {
        if (attribute.name == "favorite") continue;
        record.setValueForKey(attribute.name, track.valueForKey(attribute.name));
    }
    // Named points and overlays are built here; course points and samples stay absent for the
    // caller to add or stream.
    auto points = namedPoints(track.trackPoints(), images);
    if (!points) return points.error();
    record.trackPoints = std::move(*points);
    record.overlays = overlayRecords(track.overlays());
    // Where the archive came from, in place of the activity that was copied.
    record.type = std::string(kTypeTrack);
    return record;
}

Result<TrackObject> TrackObject::importedTrackHeader(const ImportedTrack& track, const ImageLoader& images) {
    // Only name, time, distance and date are copied; every other scalar field stays absent.
    TrackObject record;
    record.name = track.name();
    record.time = track.time();
    record.distance = track.distance();
    record.date = track.date();
    auto points = namedPoints(track.trackPoints(), images);
    if (!points) return points.error();
    record.trackPoints = std::move(*points);
    record.overlays = overlayRecords(track.overlays());
    record.type = std::string(kTypeImportedTrack);
    return record;
}

Result<TrackObject> TrackObject::fromTrack(ManagedObjectContext& context, const Track& track,
                                           const ImageLoader& images) {
    // Header, then course points, then samples, each read in full from the store. Any store
    // failure returns its error, and the partial record is dropped.
    auto header = trackHeader(track, images);
    if (!header) return header.error();
    TrackObject record = std::move(*header);
    if (auto status = streamCoursePoints(context, track, record); !status) return status.error();
    // Samples are gathered locally and set only after the walk succeeds, as course points are.
    std::vector<SpeedAltitudePointsObject> samples;
    auto status = context.forEachSpeedAltitudePoint(track, [&](const SpeedAltitudePointValues& values) {
        samples.push_back(SpeedAltitudePointsObject::initWithValues(values));
        return true;
    });
    if (!status) return status.error();
    record.speedAltitudePoints = std::move(samples);
    return record;
}

Result<TrackObject> TrackObject::fromImportedTrack(ManagedObjectContext& context, const ImportedTrack& track,
                                                   const ImageLoader& images) {
    // No samples are read, so speedAltitudePoints stays absent for imported tracks.
    auto header = importedTrackHeader(track, images);
    if (!header) return header.error();
    TrackObject record = std::move(*header);
    if (auto status = streamCoursePoints(context, track, record); !status) return status.error();
    return record;
}

// The root of a streamed archive: the header's fields and members, with the course points and
// samples read from the store while the archive is being written.
struct StreamedTrackObject {
    // Shares TrackObject's class name, so a reader sees a TrackObject root.
    static constexpr std::string_view kArchiveClassName = TrackObject::kArchiveClassName;
    // References only: the object lives just for the encodeObject call in writeStreamed.
    const TrackObject& header;
    ManagedObjectContext& context;
    const ManagedObject& owner;
    bool withSamples;

    // Key order matches TrackObject::encodeWithCoder. The streamed archive differs only in that
    // coursePoints is always written, even when empty, and samples are written only with
    // withSamples.
    void encodeWithCoder(KeyedArchiver& coder) const {
        encodeFields<T>(kLeadingFields, header, coder);
        // Each course point is encoded as a member as soon as it is read, and only the member's
        // reference is kept in the collection.
        auto points = coder.beginCollection();
        auto status = context.forEachCoursePoint(owner, [&](const CoursePointValues& values) {
            points.members.push_back(coder.encodeMember(CoursePointObject::initWithValues(values)));
            return true;
        });
        // On a store failure the coder is failed and encoding stops, so the later keys are never
        // written and encodedData reports the error.
        if (!status) return coder.failWithError(status.error().describe());
        coder.endCollection("coursePoints", points, true);
        // Imported tracks pass false, so their archive has no speedAltitudePoints key.
        if (withSamples) {
            auto samples = coder.beginCollection();
            status = context.forEachSpeedAltitudePoint(owner, [&](const SpeedAltitudePointValues& values) {
                samples.members.push_back(
                    coder.encodeMember(SpeedAltitudePointsObject::initWithValues(values)));
                return true;
            });
            if (!status) return coder.failWithError(status.error().describe());
            coder.endCollection("speedAltitudePoints", samples, true);
        }
        encodeMembers(coder, "trackPoints", header.trackPoints);
        encodeMembers(coder, "overlays", header.overlays);
        encodeMembers(coder, "waypoints", header.waypoints);
        encodeFields<T>(kTrailingFields, header, coder);
    }
    // Never read back: archives this type writes are read as TrackObject.
    static std::optional<StreamedTrackObject> initWithCoder(KeyedUnarchiver&) { return std::nullopt; }
};

// Sizes the archive, encodes the streamed root into a temporary file and commits the file only
// when encoding succeeded.
Status TrackObject::writeStreamed(ManagedObjectContext& context, const TrackObject& header,
                                  const ManagedObject& owner, bool withSamples,
                                  const std::filesystem::path& path) {
    // A bound on the property-list objects, which fixes the width of every reference: a course
    // point takes at most 36 (its dictionary, a number and a reference for each value, its date's
    // three), a sample 10, a named point, overlay or waypoint with every field some 60.
    auto count = [&](const char* relationship) -> std::uint64_t {
        // A missing relationship or a failed count adds nothing to the bound.
        const auto* r = owner.entityDescription().relationshipNamed(relationship);
        if (!r) return 0;
        // Counts the destination rows whose inverse column points at owner, without fetching them.
        auto counted = context.executeCountRequest(
            FetchRequest(*r->destination, Predicate::equal(r->inverseColumn, owner.objectID())));
        return counted ? static_cast<std::uint64_t>(*counted) : 0;
    };
    auto size = [](const auto& members) -> std::uint64_t { return members ? members->size() : 0; };
    // Example: 1,000 course points, 500 samples and 10 named points, with no overlays or
    // waypoints, give 4096 + 40,000 + 6,000 + 1,280 = 51,376. The factors 40 and 12 sit above the
    // 36 and 10 objects counted above.
    const std::uint64_t bound =
        4096 + 40 * count("coursePoints") + (withSamples ? 12 * count("speedAltitudePoints") : 0) +
        128 * (size(header.trackPoints) + size(header.overlays) + size(header.waypoints));
    AtomicFileWriter file(path);
    // Every byte the archiver produces goes straight to the file writer.
    KeyedArchiver archiver([&file](std::span<const std::uint8_t> bytes) { file.write(bytes); }, bound);
    archiver.encodeObject("root", StreamedTrackObject{header, context, owner, withSamples});
    // A failed archive gets the file's path and returns before commit, so nothing appears at path.
    if (auto done = archiver.encodedData(); !done) {
        Error error = done.error();
        error.file = path.string();
        return error;
    }
    return file.commit();
}

Status TrackObject::writeTrackArchive(ManagedObjectContext& context, const Track& track,
                                      const std::filesystem::path& path, const ImageLoader& images) {
    // The header is built first; if that fails, no file is touched. Course points and samples are
    // then streamed.
    auto header = trackHeader(track, images);
    if (!header) return header.error();
    return writeStreamed(context, *header, track, true, path);
}

Status TrackObject::writeImportedTrackArchive(ManagedObjectContext& context, const ImportedTrack& track,
                                              const std::filesystem::path& path, const ImageLoader& images) {
    // Same as writeTrackArchive but without samples, which imported tracks do not archive.
    auto header = importedTrackHeader(track, images);
    if (!header) return header.error();
    return writeStreamed(context, *header, track, false, path);
}

bool TrackObject::setValueForKey(std::string_view key, const Value& value) {
    // Searches the leading, trailing and memory fields in that order and sets the first match. The
    // member sets have no entry, so their keys return false.
    for (auto table :
         {FieldTable<T>(kLeadingFields), FieldTable<T>(kTrailingFields), FieldTable<T>(kMemoryFields)})
        for (const auto& field : table)
            if (field.key == key) return setFieldFromValue(fieldRef(field, *this), value);
    return false;
}

void TrackObject::encodeWithCoder(KeyedArchiver& coder) const {
    // Absent member sets write no key; present empty sets are still written.
    encodeFields<T>(kLeadingFields, *this, coder);
    encodeMembers(coder, "coursePoints", coursePoints);
    encodeMembers(coder, "speedAltitudePoints", speedAltitudePoints);
    encodeMembers(coder, "trackPoints", trackPoints);
    encodeMembers(coder, "overlays", overlays);
    encodeMembers(coder, "waypoints", waypoints);
    encodeFields<T>(kTrailingFields, *this, coder);
}

std::optional<TrackObject> TrackObject::initWithCoder(KeyedUnarchiver& coder) {
    TrackObject record;
    // Course points and samples go through the same checked walks as a streaming read. Each set is
    // stored only when its walk returns a count, so a missing set or a failed read leaves it
    // absent and drops the points read so far.
    decodeFields<T>(kLeadingFields, record, coder);
    std::vector<CoursePointObject> points;
    if (forEachArchivedCoursePoint(coder, [&](const CoursePointData& point) {
            points.emplace_back(point);
            return true;
        }))
        record.coursePoints = std::move(points);
    std::vector<SpeedAltitudePointsObject> samples;
    if (forEachArchivedSpeedAltitudePoint(coder, [&](const SpeedAltitudePointData& sample) {
            samples.emplace_back(sample);
            return true;
        }))
        record.speedAltitudePoints = std::move(samples);
    decodeOtherMembers(coder, record);
    decodeFields<T>(kTrailingFields, record, coder);
    return record;
}

// Reads the same keys as initWithCoder except the two point sets, which a caller can then walk on
// the same coder with the forEach functions.
std::optional<TrackObject> TrackObject::initWithCoderWithoutPoints(KeyedUnarchiver& coder) {
    TrackObject record;
    decodeFields<T>(kLeadingFields, record, coder);
    decodeOtherMembers(coder, record);
    decodeFields<T>(kTrailingFields, record, coder);
    return record;
}

void TrackObject::decodeOtherMembers(KeyedUnarchiver& coder, TrackObject& record) {
    // Each set is absent when its key is missing or of a class not accepted.
    record.trackPoints = decodeMembers<TrackPointsObject>(coder, "trackPoints");
    record.overlays = decodeMembers<OverlaysObject>(coder, "overlays");
    record.waypoints = decodeMembers<CoordinateObject>(coder, "waypoints");
}

std::optional<std::uint64_t>
TrackObject::forEachArchivedCoursePoint(KeyedUnarchiver& coder,
                                        const std::function<bool(const CoursePointData&)>& visit) {
    // Accepts both the archive's member class and the value record's class.
    static const ClassSet classes{CoursePointObject::kArchiveClassName, CoursePointData::kArchiveClassName};
    // A one-based count of members tried, used only in the error text: a bad third member reports
    // course point 3.
    std::uint64_t index = 0;
    return coder.forEachObjectInCollection(
        "coursePoints", memberCollections(), classes, plainMembers(),
        [&](KeyedUnarchiver& member, const std::string&) {
            ++index;
            auto point = CoursePointData::initWithCoder(member);
            // A member that fails to decode, or leaves its coder failed, ends the walk.
            if (!point || member.failed()) return false;
            // A point with a bad position or date fails the whole read rather than being skipped.
            if (auto problem = coursePointProblem(*point)) {
                member.failWithError(fmt::format("course point {} of the archive: {}", index, *problem));
                return false;
            }
            return visit(*point);
        });
}

std::optional<std::uint64_t> TrackObject::forEachArchivedSpeedAltitudePoint(
    KeyedUnarchiver& coder, const std::function<bool(const SpeedAltitudePointData&)>& visit) {
    // Unlike course points, samples are not checked beyond decoding.
    static const ClassSet classes{SpeedAltitudePointsObject::kArchiveClassName,
                                  SpeedAltitudePointData::kArchiveClassName};
    return coder.forEachObjectInCollection("speedAltitudePoints", memberCollections(), classes,
                                           plainMembers(), [&](KeyedUnarchiver& member, const std::string&) {
                                               auto sample = SpeedAltitudePointData::initWithCoder(member);
                                               if (!sample || member.failed()) return false;
                                               return visit(*sample);
                                           });
}

Result<TrackObject::Bytes> TrackObject::archivedData() const {
    // Archives this whole record as the root object.
    return KeyedArchiver::archivedDataWithRootObject(*this);
}

Result<TrackObject> TrackObject::unarchive(std::span<const std::uint8_t> bytes) {
    return KeyedUnarchiver::unarchivedObjectOfClass<TrackObject>(bytes);
}

Status TrackObject::writeToFile(const std::filesystem::path& path) const {
    // Archiving errors are tagged with path; the atomic write's Status is returned as it comes.
    auto bytes = archivedData();
    if (!bytes) {
        Error error = bytes.error();
        error.file = path.string();
        return error;
    }
    return writeFileAtomically(path, *bytes);
}

Result<TrackObject> TrackObject::readFromFile(const std::filesystem::path& path) {
    // File read errors return as readArchiveFile gives them; only decode errors get the path added
    // here.
    auto bytes = KeyedUnarchiver::readArchiveFile(path);
    if (!bytes) return bytes.error();
    auto record = unarchive(*bytes);
    if (!record) {
        Error error = record.error();
        error.file = path.string();
        return error;
    }
    return record;
}

} // namespace velmora
