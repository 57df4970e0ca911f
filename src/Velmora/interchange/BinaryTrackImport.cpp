#include "Velmora/interchange/BinaryTrackImport.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportEnding.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/TrackObject.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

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

    // Everything of `record` but its course points and samples, which are already in the store
    // under `track` (a new track, or the stored one whose points they replace). Nothing is saved
    // here: the caller's one save makes the whole import visible at once.
    ImportOutcome run(const TrackObject& record, const std::shared_ptr<Track>& track, bool existed) {
        ImportOutcome outcome;
        if (track) outcome.tracks.push_back(restoreTrack(record, track, existed, outcome));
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

    // A waypoint archive (waypoints and nothing of a track) makes no empty track.
    static bool carriesATrack(const TrackObject& record, bool hasPoints) {
        auto has = [](const auto& set) { return set && !set->empty(); };
        return hasPoints || has(record.trackPoints) || has(record.overlays) || !has(record.waypoints);
    }

  private:
    // The folder made for a file's tracks: named after the file, saved and queued for upload.
    std::shared_ptr<TrackFolder> importFolder() {
        if (folder_) return folder_;
        folder_ = context_.insertNewObject<TrackFolder>();
        folder_->setName(fileName_);
        folder_->setDate(Clock::shared()->now());
        folder_->setUniqueID(makeUniqueID());
        cloud_.updateObjects(handle_, {folder_}, false, false, true);
        return folder_;
    }

    std::shared_ptr<WaypointGroup> waypointGroup() {
        if (group_) return group_;
        group_ = context_.insertNewObject<WaypointGroup>();
        group_->setName(localizedStringWithFormat("%@ Waypoints", fileName_));
        group_->setDate(Clock::shared()->now());
        group_->setUniqueID(makeUniqueID());
        cloud_.updateObjects(handle_, {group_}, true, true, true);
        return group_;
    }

    std::shared_ptr<Track> restoreTrack(const TrackObject& record, const std::shared_ptr<Track>& track,
                                        bool existed, ImportOutcome& outcome) {
        std::set<std::int64_t> keptPoints;
        std::set<std::int64_t> keptOverlays;
        std::vector<std::shared_ptr<TrackPoint>> previousPoints;
        std::vector<std::shared_ptr<Overlay>> previousOverlays;
        if (existed) {
            // The archive is the track's content now (its course points and samples are replaced
            // by the point writer).
            previousPoints = track->trackPoints();
            previousOverlays = track->overlays();
            // A track already kept stays in its folder unless the import names one.
            if (folder_) fileTrack(track);
        } else {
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

// Reads the archive at `url` into `context` and saves once. The course points and samples stream
// from the mapped file into the store in batches (see PointBatchWriter) without becoming
// records or stored objects; the rest of the archive is small and restored as records. A
// failure anywhere - an unreadable archive, a point refused, a failed save - stores nothing,
// is logged and comes back in `error`.
ImportOutcome importArchive(const std::filesystem::path& url,
                            const std::shared_ptr<ManagedObjectContext>& handle,
                            const std::shared_ptr<WaypointGroup>& group,
                            const std::shared_ptr<TrackFolder>& folder, const Home& home,
                            CloudUploader& cloud, const std::function<void(std::uint64_t)>& progress) {
    ImportOutcome outcome;
    auto failWith = [&](Error error) {
        if (error.file.empty()) error.file = url.string();
        outcome = ImportOutcome::failure(std::move(error));
        return outcome;
    };
    auto& context = *handle;
    auto* storeContext = dynamic_cast<StoreContext*>(handle.get());
    if (!storeContext) return failWith(Error("imports need a context of the store"));
    auto coder = KeyedUnarchiver::forReadingFromFile(url);
    if (!coder) return failWith(coder.error());

    std::unique_ptr<PointBatchWriter> writer;
    std::shared_ptr<Track> track;
    bool existed = false;
    Restorer restorer(handle, group, folder, url.stem().string(), home, cloud);
    const bool read = coder->decodeObjectOfClassesWith(
        "root", ClassSet{TrackObject::kArchiveClassName}, [&](KeyedUnarchiver& c, const std::string&) {
            auto header = TrackObject::initWithCoderWithoutPoints(c);
            if (!header || c.failed()) return;
            track = objectWithIdentity<Track>(context, header->uniqueID);
            existed = track != nullptr;
            if (!existed) track = insertWithIdentity<Track>(context, header->uniqueID);
            auto opened =
                existed ? PointBatchWriter::openStandIn(storeContext->persistentStore(), Track::entity())
                        : PointBatchWriter::open(storeContext->persistentStore(), Track::entity(),
                                                 track->objectID().primaryKey);
            if (!opened) return c.failWithError(opened.error().describe());
            writer = std::move(*opened);
            writer->setProgress(progress);
            auto stored = [&](Status s) {
                if (!s) c.failWithError("cannot store the points: " + s.error().describe());
                return static_cast<bool>(s);
            };
            const auto points = TrackObject::forEachArchivedCoursePoint(
                c, [&](const CoursePointData& point) { return stored(writer->add(point.values())); });
            if (c.failed()) return;
            const auto samples =
                TrackObject::forEachArchivedSpeedAltitudePoint(c, [&](const SpeedAltitudePointData& sample) {
                    return stored(writer->add(sample.values()));
                });
            if (c.failed() || !stored(writer->flush())) return;
            const bool hasPoints = points.value_or(0) > 0 || samples.value_or(0) > 0;
            if (!Restorer::carriesATrack(*header, hasPoints)) {
                if (!existed) context.deleteObject(track);
                track.reset();
            }
            outcome = restorer.run(*header, track, existed);
        });
    auto undo = [&] {
        if (writer) (void)writer->abandon();
        if (track && !existed) context.deleteObject(track);
    };
    if (!read || coder->failed()) {
        undo();
        return failWith(coder->failed() ? coder->error() : Error("keyed archive has no root object"));
    }
    if (auto saved = context.save(); !saved) {
        // Nothing of a failed save may reach the store with a later one: a track without its
        // points would be half an import.
        undo();
        context.rollback();
        return failWith(saved.error());
    }
    if (writer && track) {
        if (auto committed = writer->commit(track->objectID().primaryKey); !committed) {
            // The stored track kept its old points under its new values: say so rather than
            // report a whole import.
            (void)writer->abandon();
            return failWith(Error("the track's points could not be replaced: " + committed.error().describe(),
                                  url.string()));
        }
    } else if (writer) {
        (void)writer->abandon();
    }
    auto upload = [&](const auto& objects) {
        if (objects.empty()) return;
        std::vector<std::shared_ptr<ManagedObject>> list(objects.begin(), objects.end());
        cloud.updateObjects(handle, list, true, true, true);
    };
    upload(outcome.tracks);
    upload(outcome.waypoints);
    return outcome;
}

} // namespace

void BinaryTrackImport::importBinUrl(const ImportRequest& request,
                                     const std::shared_ptr<ManagedObjectContext>& moc) {
    // An import is no edit by hand: nothing of it goes on the undo stack.
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    const auto outcome = importArchive(request.url, moc, request.waypointGroup, request.trackFolder,
                                       request.home, *request.cloud, request.progress);
    ImportEnding::end(request, outcome, request.url.stem().string(), *moc);
}

void BinaryTrackImport::importWatchBinaryUrl(
    const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
    const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
    const std::shared_ptr<RunLoop>& mainLoop) {
    // Objects cross into the background context by identifier, never as objects, and only what is
    // in the store can be found there: a group or folder made for this import (`import --folder
    // NEW`) is saved first, or the track would land in a folder named after the file.
    if ((request.waypointGroup && request.waypointGroup->isInserted()) ||
        (request.trackFolder && request.trackFolder->isInserted()))
        if (auto saved = mainMOC->save(); !saved) Log::error("import error {}", saved.error().describe());
    const std::optional<ObjectID> groupID =
        request.waypointGroup ? std::optional(request.waypointGroup->objectID()) : std::nullopt;
    const std::optional<ObjectID> folderID =
        request.trackFolder ? std::optional(request.trackFolder->objectID()) : std::nullopt;
    auto background = newBackgroundContext ? newBackgroundContext() : nullptr;
    if (!background) {
        ImportEnding::end(
            request,
            ImportOutcome::failure(Error("no background context for the import", request.url.string())),
            request.url.stem().string(), *mainMOC);
        return;
    }
    background->perform([request, mainMOC, background, groupID, folderID, mainLoop] {
        std::vector<ObjectID> trackIDs;
        std::vector<ObjectID> waypointIDs;
        auto lookUp = [&](const std::optional<ObjectID>& id) {
            return id ? background->existingObjectWithID(*id) : nullptr;
        };
        ManagedObjectContext::UndoRegistrationDisabled bulk(*background);
        auto group = std::static_pointer_cast<WaypointGroup>(lookUp(groupID));
        auto folder = std::static_pointer_cast<TrackFolder>(lookUp(folderID));
        const auto outcome = importArchive(request.url, background, group, folder, request.home,
                                           *request.cloud, request.progress);
        // Identifiers are permanent from insertion on, so the main context finds every object by
        // the identifier it had before the save.
        for (const auto& track : outcome.tracks)
            trackIDs.push_back(track->objectID());
        for (const auto& waypoint : outcome.waypoints)
            waypointIDs.push_back(waypoint->objectID());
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
                ImportEnding::end(request, std::move(onMain), request.url.stem().string(), *mainMOC);
            });
    });
}

} // namespace velmora
