#pragma once

#include "Platform/Date.hpp"
#include "Platform/Result.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/archive/Color.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/records/CoordinateObject.hpp"
#include "VelmoraKit/records/CoursePointObject.hpp"
#include "VelmoraKit/records/OverlaysObject.hpp"
#include "VelmoraKit/records/SpeedAltitudePointsObject.hpp"
#include "VelmoraKit/records/TrackPointsObject.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ImportedTrack;
class ManagedObject;
class ManagedObjectContext;
class Track;

// The root of the track archive: a whole track with its course points, speed and altitude
// samples, named points, overlays and waypoints, as the "bin" export writes it and the watch
// sends it. The member sets carry no order; readers sort what they need (course points by date).
//
// `favorite` and `onMap` are kept in memory only and never archived.
struct TrackObject {
    static constexpr std::string_view kArchiveClassName = "TrackObject";
    // `type` of an archive made from a saved Track and from an ImportedTrack.
    static constexpr std::string_view kTypeTrack = "track";
    static constexpr std::string_view kTypeImportedTrack = "importedTrack";

    using Bytes = std::vector<std::uint8_t>;
    // The bytes of the image file of that name, or nothing (pictures of named points).
    using ImageLoader = std::function<std::optional<Bytes>(const std::string& imageName)>;

    std::optional<double> time;     // seconds
    std::optional<double> distance; // metres
    std::optional<double> calories;
    std::optional<Date> date;
    std::optional<std::string> name;
    std::optional<std::vector<CoursePointObject>> coursePoints;
    std::optional<std::vector<SpeedAltitudePointsObject>> speedAltitudePoints;
    std::optional<std::vector<TrackPointsObject>> trackPoints;
    std::optional<std::vector<OverlaysObject>> overlays;
    std::optional<std::vector<CoordinateObject>> waypoints;
    std::optional<std::string> type;
    std::optional<Date> syncDate;
    std::optional<std::string> notes;
    std::optional<bool> addedToiCloud;
    std::optional<std::string> imageName;
    std::optional<std::string> mapImageName;
    std::optional<Color> color;
    std::optional<Bytes> mapImage;
    std::optional<Bytes> image;
    std::optional<std::string> uniqueID;
    std::optional<std::string> folder;
    std::optional<std::string> trackFolderUniqueID;
    std::optional<std::string> favorite; // not archived
    std::optional<bool> onMap;           // not archived

    // The archive of a saved track: every attribute the Track entity declares except "favorite",
    // its course points (streamed, so long tracks are never held as stored objects), samples,
    // named points (each with every TrackPoint attribute, and its picture from `images` or its
    // stored Picture) and overlays; `type` is "track". Fails only when the store cannot be read.
    static Result<TrackObject> fromTrack(ManagedObjectContext& context, const Track& track,
                                         const ImageLoader& images = {});
    // The archive of an imported track: name, time, distance and date, its course points, named
    // points and overlays; `type` is "importedTrack".
    static Result<TrackObject> fromImportedTrack(ManagedObjectContext& context, const ImportedTrack& track,
                                                 const ImageLoader& images = {});

    // The same archives written straight into the file at `path`, for tracks of any length: the
    // course points and samples are read from the store in date order and encoded as they come,
    // so neither they nor the archive are ever held whole. The file appears whole or not at all
    // (temporary file, then rename); the Error names the file.
    static Status writeTrackArchive(ManagedObjectContext& context, const Track& track,
                                    const std::filesystem::path& path, const ImageLoader& images = {});
    static Status writeImportedTrackArchive(ManagedObjectContext& context, const ImportedTrack& track,
                                            const std::filesystem::path& path,
                                            const ImageLoader& images = {});

    // Sets the field of that key from a stored attribute value; false for a key the record does
    // not carry (the point sets are not set this way).
    bool setValueForKey(std::string_view key, const Value& value);

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<TrackObject> initWithCoder(KeyedUnarchiver& coder);

    // Streaming reads, for archives too long to hold as records (a track of a million points):
    // with `coder` reading a TrackObject, every field, named point, overlay and waypoint without
    // the course points and samples (left absent) ...
    static std::optional<TrackObject> initWithCoderWithoutPoints(KeyedUnarchiver& coder);
    // ... and then the course points and the samples one at a time, in archive order, checked as
    // a whole read checks them. Members are read under the archive's member classes and under
    // the value records' classes, which newer writers use. `visit` returns false to end the read
    // (after coder.failWithError). The number visited; nothing when the set is absent or the read
    // failed.
    static std::optional<std::uint64_t>
    forEachArchivedCoursePoint(KeyedUnarchiver& coder,
                               const std::function<bool(const CoursePointData&)>& visit);
    static std::optional<std::uint64_t>
    forEachArchivedSpeedAltitudePoint(KeyedUnarchiver& coder,
                                      const std::function<bool(const SpeedAltitudePointData&)>& visit);

    // The keyed archive (secure coding) of this record, and back. Reading fails for an archive
    // whose root is not a TrackObject, a value of a class not accepted for its key, and malformed
    // or hostile bytes; unknown keys are ignored.
    Result<Bytes> archivedData() const;
    static Result<TrackObject> unarchive(std::span<const std::uint8_t> bytes);
    // Writes the archive atomically; the Error names the file.
    Status writeToFile(const std::filesystem::path& path) const;
    static Result<TrackObject> readFromFile(const std::filesystem::path& path);

    friend bool operator==(const TrackObject&, const TrackObject&) = default;

  private:
    static void decodeOtherMembers(KeyedUnarchiver& coder, TrackObject& record);
    static Result<TrackObject> trackHeader(const Track& track, const ImageLoader& images);
    static Result<TrackObject> importedTrackHeader(const ImportedTrack& track, const ImageLoader& images);
    static Status writeStreamed(ManagedObjectContext& context, const TrackObject& header,
                                const ManagedObject& owner, bool withSamples,
                                const std::filesystem::path& path);
    friend struct StreamedTrackObject;
};

} // namespace velmora
