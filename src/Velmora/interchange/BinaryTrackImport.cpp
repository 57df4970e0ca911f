#include "Velmora/interchange/BinaryTrackImport.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace velmora {

namespace {

// An archived identity is kept when it has the form of one (upper-cased when written in lower
// case); anything else gets a fresh identity.
std::optional<std::string> archivedIdentity(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string upper = *text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!isUniqueID(upper)) return std::nullopt;
    return upper;
}

// The stored object of that identity, if any.
template <class T>
std::shared_ptr<T> objectWithIdentity(ManagedObjectContext& context,
                                      const std::optional<std::string>& archived) {
    const auto identity = archivedIdentity(archived);
    return identity ? context.objectWithUniqueID<T>(*identity) : nullptr;
}

// A new object carrying the archived identity, or a fresh one.
template <class T>
std::shared_ptr<T> insertWithIdentity(ManagedObjectContext& context,
                                      const std::optional<std::string>& archived) {
    auto object = context.template insertNewObject<T>();
    object->setUniqueID(archivedIdentity(archived).value_or(makeUniqueID()));
    return object;
}

// The stored object of that identity, or a new one.
template <class T>
std::shared_ptr<T> objectForIdentity(ManagedObjectContext& context,
                                     const std::optional<std::string>& archived) {
    if (auto existing = objectWithIdentity<T>(context, archived)) return existing;
    return insertWithIdentity<T>(context, archived);
}

std::optional<std::string> storedPicture(const ImageStore& images,
                                         const std::optional<std::vector<std::uint8_t>>& bytes,
                                         std::optional<Date> date) {
    if (!bytes || bytes->empty()) return std::nullopt;
    return images.saveImage(*bytes, date.value_or(Clock::shared()->now()));
}

class Restorer {
  public:
    Restorer(const std::shared_ptr<ManagedObjectContext>& context, std::shared_ptr<WaypointGroup> group,
             std::shared_ptr<TrackFolder> folder, std::string fileName, const Home& home,
             CloudUploader& cloud)
        : handle_(context), context_(*context), group_(std::move(group)), folder_(std::move(folder)),
          fileName_(std::move(fileName)), images_(home), cloud_(cloud) {}

    ImportOutcome run(const TrackObject& record) {
        ImportOutcome outcome;
        if (carriesATrack(record)) outcome.tracks.push_back(restoreTrack(record, outcome));
        if (record.waypoints)
            for (const auto& member : *record.waypoints) {
                auto waypoint = restoreWaypoint(member);
                // An identity repeated in the archive is one waypoint, counted once.
                if (std::find(outcome.waypoints.begin(), outcome.waypoints.end(), waypoint) ==
                    outcome.waypoints.end())
                    outcome.waypoints.push_back(std::move(waypoint));
            }
        return outcome;
    }

  private:
    // A waypoint archive (waypoints and nothing of a track) makes no empty track.
    static bool carriesATrack(const TrackObject& record) {
        auto has = [](const auto& set) { return set && !set->empty(); };
        return has(record.coursePoints) || has(record.speedAltitudePoints) || has(record.trackPoints) ||
               has(record.overlays) || !has(record.waypoints);
    }

    // The folder made for a file's tracks: named after the file, saved and queued for upload.
    std::shared_ptr<TrackFolder> importFolder() {
        if (folder_) return folder_;
        folder_ = context_.insertNewObject<TrackFolder>();
        folder_->setName(fileName_);
        folder_->setDate(Clock::shared()->now());
        folder_->setUniqueID(makeUniqueID());
        if (auto saved = context_.save(); !saved) Log::error("{}", saved.error().describe());
        cloud_.updateObjects(handle_, {folder_}, false, false, true);
        return folder_;
    }

    std::shared_ptr<WaypointGroup> waypointGroup() {
        if (group_) return group_;
        group_ = context_.insertNewObject<WaypointGroup>();
        group_->setName(localizedStringWithFormat("%@ Waypoints", fileName_));
        group_->setDate(Clock::shared()->now());
        group_->setUniqueID(makeUniqueID());
        if (auto saved = context_.save(); !saved) Log::error("{}", saved.error().describe());
        cloud_.updateObjects(handle_, {group_}, true, true, true);
        return group_;
    }

    std::shared_ptr<Track> restoreTrack(const TrackObject& record, ImportOutcome& outcome) {
        auto track = objectWithIdentity<Track>(context_, record.uniqueID);
        const bool existed = track != nullptr;
        std::set<std::int64_t> keptPoints;
        std::set<std::int64_t> keptOverlays;
        std::vector<std::shared_ptr<TrackPoint>> previousPoints;
        std::vector<std::shared_ptr<Overlay>> previousOverlays;
        if (existed) {
            // The archive is the track's content now: its old points and samples go.
            for (const auto& point : track->coursePoints())
                context_.deleteObject(point);
            for (const auto& sample : track->speedAltitudePoints())
                context_.deleteObject(sample);
            previousPoints = track->trackPoints();
            previousOverlays = track->overlays();
            // A track already kept stays in its folder unless the import names one.
            if (folder_) fileTrack(track);
        } else {
            importFolder(); // made (and saved) before the track, as for every reader
            track = insertWithIdentity<Track>(context_, record.uniqueID);
            fileTrack(track);
        }

        track->setName(record.name);
        track->setNotes(record.notes);
        track->setTime(record.time);
        track->setType(record.type);
        track->setDistance(record.distance);
        track->setDate(record.date);
        track->setCalories(record.calories);
        track->setColor(record.color);
        track->setSyncDate(record.syncDate);

        if (record.coursePoints) {
            // Course points are kept in time order; the set carries none.
            std::vector<const CoursePointObject*> sorted;
            sorted.reserve(record.coursePoints->size());
            for (const auto& point : *record.coursePoints)
                sorted.push_back(&point);
            const Date now = Clock::shared()->now();
            std::stable_sort(sorted.begin(), sorted.end(), [&](const auto* a, const auto* b) {
                return a->fields().date.value_or(now) < b->fields().date.value_or(now);
            });
            for (const auto* point : sorted)
                point->fields().writeToCoursePoint(*context_.insertNewObject<CoursePoint>(), track);
        }
        if (record.speedAltitudePoints)
            for (const auto& sample : *record.speedAltitudePoints)
                sample.fields().writeToSpeedAltitudePoint(*context_.insertNewObject<SpeedAltitudePoint>(),
                                                          track);
        if (record.trackPoints)
            for (const auto& member : *record.trackPoints)
                keptPoints.insert(restoreTrackPoint(member, track)->objectID().primaryKey);
        if (record.overlays)
            for (const auto& member : *record.overlays)
                keptOverlays.insert(restoreOverlay(member, track)->objectID().primaryKey);
        // What was stored: an overlay identity repeated in the archive is one overlay.
        outcome.overlays = static_cast<std::int64_t>(keptOverlays.size());
        for (const auto& point : previousPoints)
            if (!keptPoints.count(point->objectID().primaryKey)) context_.deleteObject(point);
        for (const auto& overlay : previousOverlays)
            if (!keptOverlays.count(overlay->objectID().primaryKey)) context_.deleteObject(overlay);
        return track;
    }

    void fileTrack(const std::shared_ptr<Track>& track) {
        auto folder = importFolder();
        track->setTrackFolder(folder);
        track->setFolder(folder->name());
    }

    std::shared_ptr<TrackPoint> restoreTrackPoint(const TrackPointsObject& member,
                                                  const std::shared_ptr<Track>& track) {
        auto point = objectForIdentity<TrackPoint>(context_, member.uniqueID);
        point->setName(member.name);
        point->setNotes(member.notes);
        point->setAddress(member.address);
        point->setDate(member.date);
        point->setPosition(member.position);
        point->setPositionOnMap(member.positionOnMap);
        point->setLatitude(member.latitude);
        point->setLongitude(member.longitude);
        point->setAltitude(member.altitude);
        point->setHorizontalAccuracy(member.horizontalAccuracy);
        point->setVerticalAccuracy(member.verticalAccuracy);
        point->setIsPreviousWaypoint(member.isPreviousWaypoint);
        point->setIsWaypoint(member.isWaypoint);
        point->setIconImageName(member.iconImageName);
        point->setMapImageName(member.mapImageName);
        point->setColor(member.color);
        point->setSyncDate(member.syncDate);
        const auto picture = storedPicture(images_, member.image, member.date);
        point->setImageName(picture ? picture : member.imageName);
        point->setTrack(track);
        return point;
    }

    std::shared_ptr<Overlay> restoreOverlay(const OverlaysObject& member,
                                            const std::shared_ptr<Track>& track) {
        auto overlay = objectForIdentity<Overlay>(context_, member.uniqueID);
        overlay->setName(member.name);
        overlay->setIconURL(member.iconURL);
        overlay->setIcon(member.icon);
        overlay->setNorth(member.north);
        overlay->setSouth(member.south);
        overlay->setEast(member.east);
        overlay->setWest(member.west);
        overlay->setLatitude(member.latitude);
        overlay->setLongitude(member.longitude);
        overlay->setViewBoundScale(member.viewBoundScale);
        overlay->setRotation(member.rotation);
        overlay->setDate(member.date);
        overlay->setSyncDate(member.syncDate);
        overlay->setTrack(track);
        return overlay;
    }

    std::shared_ptr<Waypoint> restoreWaypoint(const CoordinateObject& member) {
        auto waypoint = objectWithIdentity<Waypoint>(context_, member.uniqueID);
        const bool existed = waypoint != nullptr;
        if (!existed) {
            waypointGroup(); // made (and saved) before its first waypoint
            waypoint = insertWithIdentity<Waypoint>(context_, member.uniqueID);
        }
        waypoint->setName(member.name);
        waypoint->setDate(member.date);
        waypoint->setLatitude(member.latitude);
        waypoint->setLongitude(member.longitude);
        waypoint->setNotes(member.notes);
        waypoint->setAltitude(member.altitude);
        waypoint->setType(member.type);
        waypoint->setFavorite(member.favorite);
        waypoint->setMapImageName(member.mapImageName);
        waypoint->setIconImageName(member.iconImageName);
        waypoint->setColor(member.color);
        waypoint->setSyncDate(member.syncDate);
        const auto picture = storedPicture(images_, member.image, member.date);
        waypoint->setImageName(picture ? picture : member.imageName);
        // A waypoint already kept stays in its group and place.
        if (!existed || !waypoint->group()) {
            auto group = waypointGroup();
            waypoint->setPosition(group->waypointCount());
            waypoint->setGroup(group);
        }
        return waypoint;
    }

    std::shared_ptr<ManagedObjectContext> handle_;
    ManagedObjectContext& context_;
    std::shared_ptr<WaypointGroup> group_;
    std::shared_ptr<TrackFolder> folder_;
    std::string fileName_;
    ImageStore images_;
    CloudUploader& cloud_;
};

std::string baseName(const std::filesystem::path& url) { return url.stem().string(); }

// Reads the archive; a failure is logged and answered with the reason.
std::optional<TrackObject> readArchive(const std::filesystem::path& url, ImportOutcome& failure) {
    auto record = TrackObject::readFromFile(url);
    if (!record) {
        Log::error("import error {}", record.error().describe());
        failure.error = record.error();
        return std::nullopt;
    }
    return std::move(*record);
}

// Saves, queues the new objects for upload; the dialog and the completion are the caller's.
void finish(ManagedObjectContext& context, const std::shared_ptr<ManagedObjectContext>& handle,
            ImportOutcome& outcome, CloudUploader& cloud) {
    if (auto saved = context.save(); !saved) Log::error("import error {}", saved.error().describe());
    auto upload = [&](const auto& objects) {
        if (objects.empty()) return;
        std::vector<std::shared_ptr<ManagedObject>> list(objects.begin(), objects.end());
        cloud.updateObjects(handle, list, true, true, true);
    };
    upload(outcome.tracks);
    upload(outcome.waypoints);
}

void report(const BinaryTrackImport::Request& request, const ImportOutcome& outcome) {
    if (request.showDialog)
        ImportDialog::showDialogForTracks(static_cast<long long>(outcome.tracks.size()),
                                          static_cast<long long>(outcome.waypoints.size()), outcome.overlays,
                                          request.url.filename().string(), request.ui.get());
    if (request.completion) request.completion(outcome);
}

} // namespace

ImportOutcome BinaryTrackImport::restore(const TrackObject& record,
                                         const std::shared_ptr<ManagedObjectContext>& context,
                                         const std::shared_ptr<WaypointGroup>& waypointGroup,
                                         const std::shared_ptr<TrackFolder>& trackFolder,
                                         const std::string& fileName, const Home& home,
                                         CloudUploader& cloud) {
    return Restorer(context, waypointGroup, trackFolder, fileName, home, cloud).run(record);
}

void BinaryTrackImport::importBinUrl(const Request& request,
                                     const std::shared_ptr<ManagedObjectContext>& moc) {
    ImportOutcome outcome;
    if (auto record = readArchive(request.url, outcome)) {
        // An import is no edit by hand: nothing of it goes on the undo stack.
        ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
        outcome = restore(*record, moc, request.waypointGroup, request.trackFolder, baseName(request.url),
                          request.home, *request.cloud);
        finish(*moc, moc, outcome, *request.cloud);
    }
    report(request, outcome);
}

void BinaryTrackImport::importWatchBinaryUrl(
    const Request& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
    const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
    const std::shared_ptr<RunLoop>& mainLoop) {
    // Objects cross into the background context by identifier, never as objects.
    const std::optional<ObjectID> groupID =
        request.waypointGroup ? std::optional(request.waypointGroup->objectID()) : std::nullopt;
    const std::optional<ObjectID> folderID =
        request.trackFolder ? std::optional(request.trackFolder->objectID()) : std::nullopt;
    auto background = newBackgroundContext ? newBackgroundContext() : nullptr;
    if (!background) {
        ImportOutcome outcome;
        outcome.error = Error("no background context for the import", request.url.string());
        Log::error("import error {}", outcome.error->describe());
        report(request, outcome);
        return;
    }
    background->perform([request, mainMOC, background, groupID, folderID, mainLoop] {
        ImportOutcome outcome;
        std::vector<ObjectID> trackIDs;
        std::vector<ObjectID> waypointIDs;
        if (auto record = readArchive(request.url, outcome)) {
            auto lookUp = [&](const std::optional<ObjectID>& id) {
                return id ? background->existingObjectWithID(*id) : nullptr;
            };
            ManagedObjectContext::UndoRegistrationDisabled bulk(*background);
            auto group = std::static_pointer_cast<WaypointGroup>(lookUp(groupID));
            auto folder = std::static_pointer_cast<TrackFolder>(lookUp(folderID));
            outcome = restore(*record, background, group, folder, baseName(request.url), request.home,
                              *request.cloud);
            // Identifiers are permanent from insertion on, so the main context finds every object
            // by the identifier it had before the save.
            finish(*background, background, outcome, *request.cloud);
            for (const auto& track : outcome.tracks)
                trackIDs.push_back(track->objectID());
            for (const auto& waypoint : outcome.waypoints)
                waypointIDs.push_back(waypoint->objectID());
        }
        mainLoop->post(
            [request, mainMOC, trackIDs, waypointIDs, error = outcome.error, overlays = outcome.overlays] {
                ImportOutcome onMain;
                onMain.error = error;
                onMain.overlays = overlays;
                for (const auto& id : trackIDs)
                    if (auto track = mainMOC->objectWithID(id))
                        onMain.tracks.push_back(std::static_pointer_cast<Track>(track));
                for (const auto& id : waypointIDs)
                    if (auto waypoint = mainMOC->objectWithID(id))
                        onMain.waypoints.push_back(std::static_pointer_cast<Waypoint>(waypoint));
                report(request, onMain);
            });
    });
}

} // namespace velmora
