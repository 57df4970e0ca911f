#pragma once

#include "Platform/Home.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace velmora {

class ManagedObjectContext;
class TrackFolder;
class WaypointGroup;

// Where a reader files what it reads: the store context, the caller's group and folder (null:
// the reader makes one named after the file), the cloud queue and the home whose image store and
// working folders it uses.
struct ImportTarget {
    std::shared_ptr<ManagedObjectContext> context;
    std::shared_ptr<WaypointGroup> waypointGroup;
    std::shared_ptr<TrackFolder> trackFolder;
    std::shared_ptr<CloudUploader> cloud = std::make_shared<NoCloudUploader>();
    Home home = Home::shared();
    // The folder an archive was unpacked into, when the document read came from one: the images
    // its ground overlays name are taken from there.
    std::filesystem::path archiveFolder;
    // Hears the number of course points stored so far.
    std::function<void(std::uint64_t)> progress;
};

} // namespace velmora
