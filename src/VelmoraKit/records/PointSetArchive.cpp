/*
 * Packs a track's course points or speed/altitude points into one keyed-archive file under
 * <library>/Assets and reads such files back. Packing walks the owner's points through the
 * context, turns each into a value record, archives the list as the root array and writes it to
 * disk. Unpacking decodes the whole list first and only then inserts one new store point per
 * record under the track. The readers register the track archive's class name as an alias for the
 * record type, so lists written under that name decode as well.
 */
#include "VelmoraKit/records/PointSetArchive.hpp"

#include "Platform/FileUtil.hpp"
#include "Platform/Log.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/SpeedAltitudePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/CoursePointObject.hpp"
#include "VelmoraKit/records/SpeedAltitudePointsObject.hpp"

#include <system_error>

namespace velmora {

namespace {

// Uses the owner's uniqueID only when its entity has that attribute and the value is a string that
// isUniqueID accepts. Otherwise each call makes a new ID, so the course and speed files of such an
// owner get different names.
std::string ownerName(const ManagedObject& owner) {
    if (owner.entityDescription().hasAttribute("uniqueID")) {
        const Value uniqueID = owner.valueForKey("uniqueID");
        if (const auto* text = uniqueID.ifString(); text && isUniqueID(*text)) return *text;
    }
    return makeUniqueID();
}

template <class Record>
Result<std::filesystem::path> writeList(const std::vector<Record>& records, const Home& home,
                                        const std::string& fileName) {
    const auto folder = PointSetArchive::assetsDirectory(home);
    const auto path = folder / fileName;
    // Puts the target path into an error that names no file, and logs each failure once before
    // returning it.
    auto fail = [&](Error error) -> Result<std::filesystem::path> {
        if (error.file.empty()) error.file = path.string();
        Log::error("cannot pack points into {}: {}", path.string(), error.message);
        return error;
    };
    std::error_code ec;
    // create_directories succeeds when the folder already exists, so only a real failure stops the
    // write.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error("cannot create the folder: " + ec.message(), folder.string()));
    auto bytes = KeyedArchiver::archivedDataWithRootArray(records);
    if (!bytes) return fail(bytes.error());
    if (auto written = writeFileAtomically(path, *bytes); !written) return fail(written.error());
    return path;
}

template <class Record>
Result<std::vector<Record>> readList(std::span<const std::uint8_t> bytes, std::string_view legacyName) {
    auto coder = KeyedUnarchiver::forReadingFromData(bytes);
    if (!coder) return coder.error();
    // Maps the legacy class name to the record's own, so a list whose members carry
    // "CoursePointObject" decodes as CoursePointData. This must happen before the decode call
    // below.
    coder->setClassName(std::string(legacyName), std::string(Record::kArchiveClassName));
    return coder->finish(coder->decodeArrayOfObjectsOfClass<Record>("root"));
}

template <class Record>
Result<std::vector<Record>> readListFile(const std::filesystem::path& file, std::string_view legacyName) {
    auto bytes = KeyedUnarchiver::readArchiveFile(file);
    if (!bytes) return bytes.error();
    auto records = readList<Record>(*bytes, legacyName);
    if (!records) {
        Error error = records.error();
        // Overwrites any file name the reader set, so the error always names the file the caller
        // passed.
        error.file = file.string();
        return error;
    }
    return records;
}

} // namespace

std::filesystem::path PointSetArchive::assetsDirectory(const Home& home) { return home.library() / "Assets"; }

Result<std::filesystem::path> PointSetArchive::packCoursePoints(ManagedObjectContext& context,
                                                                const ManagedObject& owner,
                                                                const Home& home) {
    // All records are gathered before anything is written; a failed walk returns its error and no
    // file is written.
    std::vector<CoursePointData> records;
    auto status = context.forEachCoursePoint(owner, [&](const CoursePointValues& values) {
        records.push_back(CoursePointData::fromValues(values));
        return true;
    });
    if (!status) return status.error();
    // An owner whose uniqueID is U is written to <library>/Assets/U.coursePoints.
    return writeList(records, home, ownerName(owner) + ".coursePoints");
}

Result<std::filesystem::path> PointSetArchive::packSpeedAltitudePoints(ManagedObjectContext& context,
                                                                       const ManagedObject& owner,
                                                                       const Home& home) {
    std::vector<SpeedAltitudePointData> records;
    auto status = context.forEachSpeedAltitudePoint(owner, [&](const SpeedAltitudePointValues& values) {
        records.push_back(SpeedAltitudePointData::fromValues(values));
        return true;
    });
    if (!status) return status.error();
    return writeList(records, home, ownerName(owner) + ".speedAltitudePoints");
}

Result<std::vector<CoursePointData>>
PointSetArchive::coursePointsFromData(std::span<const std::uint8_t> bytes) {
    return readList<CoursePointData>(bytes, CoursePointObject::kArchiveClassName);
}

Result<std::vector<SpeedAltitudePointData>>
PointSetArchive::speedAltitudePointsFromData(std::span<const std::uint8_t> bytes) {
    return readList<SpeedAltitudePointData>(bytes, SpeedAltitudePointsObject::kArchiveClassName);
}

Result<std::size_t> PointSetArchive::unpackCoursePoints(const std::filesystem::path& file,
                                                        ManagedObjectContext& context,
                                                        const std::shared_ptr<Track>& track) {
    // The list is decoded in full before the loop, so a damaged file inserts nothing. Each record
    // then fills a freshly inserted CoursePoint and sets its track; nothing is saved here.
    auto records = readListFile<CoursePointData>(file, CoursePointObject::kArchiveClassName);
    if (!records) return records.error();
    for (const auto& record : *records)
        record.writeToCoursePoint(*context.insertNewObject<CoursePoint>(), track);
    // One point was inserted per record, so the record count is the number of new points.
    return records->size();
}

Result<std::size_t> PointSetArchive::unpackSpeedAltitudePoints(const std::filesystem::path& file,
                                                               ManagedObjectContext& context,
                                                               const std::shared_ptr<Track>& track) {
    // Same order as for course points: read everything first, then insert one SpeedAltitudePoint
    // per record.
    auto records = readListFile<SpeedAltitudePointData>(file, SpeedAltitudePointsObject::kArchiveClassName);
    if (!records) return records.error();
    for (const auto& record : *records)
        record.writeToSpeedAltitudePoint(*context.insertNewObject<SpeedAltitudePoint>(), track);
    return records->size();
}

} // namespace velmora
