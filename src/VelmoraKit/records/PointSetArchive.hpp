#pragma once

#include "Platform/Home.hpp"
#include "Platform/Result.hpp"
#include "VelmoraKit/records/CoursePointData.hpp"
#include "VelmoraKit/records/SpeedAltitudePointData.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

class ManagedObject;
class ManagedObjectContext;
class Track;

// A track's whole point set packed into one file, which the cloud synchronisation carries as a
// file asset instead of thousands of small records: a keyed archive whose root is a list of
// value records, in the folder "Assets" of the library directory.
//
// Packing writes the file atomically and returns its path, or the failure (archiving, creating
// the folder, writing). Unpacking inserts one new point per record into the context and files
// it under the track; saving is the caller's. Lists written under the older class names and by the watch,
// whose members carry the track archive's class names "CoursePointObject" and
// "SpeedAltitudePointsObject", are read as the value records they hold.
class PointSetArchive {
  public:
    // <library>/Assets
    static std::filesystem::path assetsDirectory(const Home& home);

    // Files "<uniqueID>.coursePoints" and "<uniqueID>.speedAltitudePoints" of the owner (a Track
    // or CurrentTrack; an owner without a uniqueID gets a file of a fresh name).
    static Result<std::filesystem::path> packCoursePoints(ManagedObjectContext& context,
                                                          const ManagedObject& owner, const Home& home);
    static Result<std::filesystem::path>
    packSpeedAltitudePoints(ManagedObjectContext& context, const ManagedObject& owner, const Home& home);

    // The records of a packed list.
    static Result<std::vector<CoursePointData>> coursePointsFromData(std::span<const std::uint8_t> bytes);
    static Result<std::vector<SpeedAltitudePointData>>
    speedAltitudePointsFromData(std::span<const std::uint8_t> bytes);

    // Inserts the file's points under `track`; returns how many. Nothing is inserted when the
    // file cannot be read whole.
    static Result<std::size_t> unpackCoursePoints(const std::filesystem::path& file,
                                                  ManagedObjectContext& context,
                                                  const std::shared_ptr<Track>& track);
    static Result<std::size_t> unpackSpeedAltitudePoints(const std::filesystem::path& file,
                                                         ManagedObjectContext& context,
                                                         const std::shared_ptr<Track>& track);
};

} // namespace velmora
