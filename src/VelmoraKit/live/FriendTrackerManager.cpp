/*
 * Keeps the stored friend list in step with the server, follows friends' live positions, and
 * uploads the user's own live positions. Friends whose onMap and isTracking flags are both set are
 * polled on a repeating timer, and each page of their positions becomes course points on a track
 * owned by that friend. Own positions go into buffer_ and are sent in batches, but only after the
 * server has taken a reset for the current live track; a stop is sent only once the buffer is
 * empty. Every server reply is posted to loop_ and rings doorbell_, and checks self_ so that work
 * arriving after destruction does nothing. generation_ makes replies for an ended live track be
 * ignored.
 */
#include "VelmoraKit/live/FriendTrackerManager.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "VelmoraData/ResponseMessage.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Radius in metres used by metresBetween, so distances come out in metres.
constexpr double kEarthRadius = 6378137.0;
// Limit for sync markers and track ids taken from the server: a longer marker is not stored, and a
// longer track id makes the page's positions be skipped.
constexpr std::size_t kMaxTrackIdBytes = 64;

// Haversine distance. It returns 0 when either point lacks a coordinate, so an incomplete fix adds
// nothing to the running distance. Example: 0.001° of latitude is 1.745e-5 rad, giving sqrt(h) ≈
// 8.727e-6 and 2 × 6378137 × 8.727e-6 ≈ 111.3 m.
double metresBetween(const CoursePointValues& a, const CoursePointValues& b) {
    if (!a.latitude || !a.longitude || !b.latitude || !b.longitude) return 0.0;
    const double rad = M_PI / 180.0;
    const double la1 = *a.latitude * rad, la2 = *b.latitude * rad;
    const double dla = la2 - la1, dlo = (*b.longitude - *a.longitude) * rad;
    const double h = std::sin(dla / 2) * std::sin(dla / 2) +
                     std::cos(la1) * std::cos(la2) * std::sin(dlo / 2) * std::sin(dlo / 2);
    // The min clamps rounding that could push the argument just above 1, which would take asin out
    // of its domain.
    return 2.0 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// A date as the account server reads plain dates: "yyyy-MM-dd'T'HH:mm:ssZ" in UTC, whole seconds.
std::string plainDate(Date date) {
    std::string text = DateFormat::iso8601(date);
    // Only a final 'Z' is rewritten to "+0000"; any other ending is left as it is.
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+0000");
    return text;
}

// Turns NaN and infinities into an absent value, so they are neither stored nor sent.
std::optional<double> finite(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

// A reply that arrived but carries a non-success status counts as a failure too.
bool accepted(const ServerResult<data::JsonResponse>& result) {
    return result.ok() && result.value().status == data::ResponseStatus::kSuccess;
}

// Reason text for logs. A transport error gives its description; otherwise it is the server's
// message, or fixed text when the server gave none.
std::string why(const ServerResult<data::JsonResponse>& result) {
    if (!result.ok()) return result.error().describe();
    return result.value().message.value_or("the server did not take it");
}

} // namespace

// Fills in defaults: the main run loop when none is given, and a SystemClock when no wall clock is
// given. self_ holds this object's address and is captured by every deferred task instead of a
// bare this.
FriendTrackerManager::FriendTrackerManager(Dependencies dependencies)
    : deps_(std::move(dependencies)), loop_(deps_.loop ? deps_.loop : RunLoop::main()),
      self_(std::make_shared<FriendTrackerManager*>(this)) {
    if (!deps_.wallClock) deps_.wallClock = std::make_shared<SystemClock>();
    if (deps_.server) deps_.server->setFriendTrackingDelegate(this);
    if (deps_.notifications) {
        // A friend added or removed elsewhere: the list is fetched again.
        for (const char* name : {ServerNotification::friendAdded, ServerNotification::friendDeleted})
            observers_.push_back(deps_.notifications->addObserver(
                name, [self = self_, loop = loop_, bell = doorbell_](const Notification&) {
                    loop->post([self] {
                        if (*self) (*self)->loadFriendData();
                    });
                    bell->ring();
                }));
    }
}

// *self_ is nulled first, so tasks already posted and replies that arrive later find null and
// return without touching this object.
FriendTrackerManager::~FriendTrackerManager() {
    *self_ = nullptr;
    observers_.clear();
    if (timer_) timer_->invalidate();
    if (sendTimer_) sendTimer_->invalidate();
    // The delegate is cleared only if it still points at this manager, so a delegate that another
    // object installed is left in place.
    if (deps_.server && deps_.server->friendTrackingDelegate() == this)
        deps_.server->setFriendTrackingDelegate(nullptr);
}

void FriendTrackerManager::post(std::function<void()> task) {
    // The task runs on the loop and only while this manager still exists.
    loop_->post([self = self_, task = std::move(task)] {
        if (*self) task();
    });
}

// Requires deps_.store to be set.
ManagedObjectContext& FriendTrackerManager::context() { return *deps_.store->managedObjectContext(); }

// ---------------------------------------------------------------------------------------------
// Friends

void FriendTrackerManager::setupData(std::function<void(bool)> done) { loadFriendData(std::move(done)); }

void FriendTrackerManager::reloadLocalFriends() {
    // friends_ is a name-sorted cache. The poll and friendWithUserUUID read only this cache, so it
    // must be reloaded after the store changes.
    friends_ = context().fetch<Friend>({}, {SortDescriptor{"name", true}});
}

void FriendTrackerManager::loadFriendData(std::function<void(bool)> done) {
    // The local reload comes first, so the cache is current even when there is no server or the
    // fetch fails. Without a server, done(false) runs before this method returns.
    reloadLocalFriends();
    if (!deps_.server) {
        if (done) done(false);
        return;
    }
    deps_.server->getFriends([this, self = self_, loop = loop_, bell = doorbell_,
                              done = std::move(done)](ServerResult<data::FriendsJsonResponse> result) {
        // The reply is handled on the loop. done gets true only when the list was fetched and
        // applied.
        loop->post([this, self, done, result = std::move(result)] {
            if (!*self) return;
            if (!result.ok()) {
                Log::info("friend list not loaded: {}", result.error().describe());
                if (done) done(false);
                return;
            }
            applyFriendList(result.value());
            if (done) done(true);
        });
        bell->ring();
    });
}

// Reconciles stored friends with the server list by userUUID. Entries without a valid object id
// are skipped. New friends get a unique id and the current date, which is replaced by the entry's
// date when that date parses. Fields from the server overwrite the stored ones, but an existing
// name is kept.
void FriendTrackerManager::applyFriendList(const data::FriendsJsonResponse& reply) {
    auto& ctx = context();
    std::map<std::string, std::shared_ptr<Friend>> local;
    // Friends stored without a userUUID never enter this map, so the deletion pass below never
    // removes them.
    for (auto& person : ctx.fetch<Friend>())
        if (auto id = person->userUUID()) local[*id] = person;
    std::set<std::string> listed;
    const Date now = loop_->clock()->now();
    for (const auto& entry : reply.friends) {
        if (!entry.friendID || !data::ObjectID::isValid(entry.friendID->oid)) continue;
        const std::string& id = entry.friendID->oid;
        listed.insert(id);
        const auto fields = entry.friendData.value_or(data::FriendUserData{});
        // operator[] inserts an empty slot for an unknown id, and the block below fills it.
        auto& person = local[id];
        if (!person) {
            person = ctx.insertNewObject<Friend>();
            person->setUniqueID(makeUniqueID());
            person->setDate(now);
            person->setUserUUID(id);
        }
        person->setSyncVersion(fields.version);
        person->setUserName(fields.userName);
        person->setEmail(fields.email);
        person->setIsTransmittingLocation(fields.isTransmittingLocation.value_or(false));
        person->setIsTracking(fields.isTracking.value_or(false));
        // Falls back to the email when there is no user name.
        if (!person->name()) person->setName(fields.userName ? fields.userName : fields.email);
        if (entry.date)
            if (auto since = DateFormat::parseISO8601(entry.date->date)) person->setDate(*since);
    }
    // Any stored friend that the reply no longer lists is deleted.
    for (auto& [id, person] : local)
        if (!listed.count(id)) ctx.deleteObject(person);
    // On a failed save, rollback discards this pass's inserts and deletions. The cache is still
    // reloaded and polling still starts.
    if (const Status saved = ctx.save(); !saved) {
        Log::error("friend list not saved: {}", saved.error().describe());
        ctx.rollback();
    }
    reloadLocalFriends();
    // Set only here. startTimer does nothing until it is true, so polling cannot begin before the
    // first list has been applied.
    friendsLoaded_ = true;
    if (deps_.notifications) deps_.notifications->post(FriendNotification::friendUpdate);
    startTimer();
}

std::shared_ptr<Friend> FriendTrackerManager::friendWithUserUUID(const std::string& userUUID) {
    // Deleted objects that are still in the cache are skipped; nullptr comes back when nothing
    // matches.
    for (const auto& person : friends_)
        if (!person->isDeleted() && person->userUUID() == userUUID) return person;
    return nullptr;
}

void FriendTrackerManager::setFriendOnMap(const std::shared_ptr<Friend>& person, bool onMap) {
    person->setOnMap(onMap);
    if (const Status saved = context().save(); !saved)
        Log::error("friend not saved: {}", saved.error().describe());
    // Both calls recheck anyFriendFollowed, so turning one friend off keeps the poll running while
    // another friend is still followed.
    if (onMap)
        startTimer();
    else
        checkStopTimer();
}

// ---------------------------------------------------------------------------------------------
// The friend poll

bool FriendTrackerManager::anyFriendFollowed() const {
    // A friend is followed when it is not deleted and both onMap and isTracking are true; an
    // absent flag counts as false.
    return std::any_of(friends_.begin(), friends_.end(), [](const auto& person) {
        return !person->isDeleted() && person->onMap().value_or(false) &&
               person->isTracking().value_or(false);
    });
}

void FriendTrackerManager::startTimer() {
    if (!friendsLoaded_) return;
    if (!anyFriendFollowed()) {
        stopTimer();
        return;
    }
    // Any running timer is replaced, so repeated calls never stack timers.
    stopTimer();
    // A repeating timer every kPollSeconds; it captures only self_.
    timer_ = loop_->scheduleTimer(kPollSeconds, true, [self = self_](Timer&) {
        if (*self) (*self)->pollFriends();
    });
}

void FriendTrackerManager::checkStopTimer() {
    if (!anyFriendFollowed()) stopTimer();
}

void FriendTrackerManager::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void FriendTrackerManager::pollFriends() {
    for (const auto& person : friends_) {
        // Uses the same test as anyFriendFollowed. Friends without a userUUID are skipped, and
        // downloads already in flight are merged by download.
        if (person->isDeleted() || !person->onMap().value_or(false) || !person->isTracking().value_or(false))
            continue;
        if (auto id = person->userUUID()) download(*id, {});
    }
}

// At most one request per friend is out at a time. Completions collect in afterDownload_ and run
// once, after the last page and any repeat that was asked for, or after a failure. If the friend
// is unknown or there is no server, they run at once, before this method returns.
void FriendTrackerManager::download(const std::string& userUUID, std::function<void()> done) {
    if (done) afterDownload_[userUUID].push_back(std::move(done));
    if (downloading_.count(userUUID)) {
        // Positions may have arrived since the request in flight was made: ask again after it.
        again_.insert(userUUID);
        return;
    }
    auto person = friendWithUserUUID(userUUID);
    if (!person || !deps_.server) {
        auto waiting = std::move(afterDownload_[userUUID]);
        afterDownload_.erase(userUUID);
        for (auto& task : waiting)
            task();
        return;
    }
    downloading_.insert(userUUID);
    std::optional<std::string> marker;
    // The sync marker from the last page, so that the server sends only newer positions. It is
    // absent on a friend's first download in this run.
    if (auto found = requestDictionary_.find(userUUID); found != requestDictionary_.end())
        marker = found->second;
    deps_.server->getFriendLocations(
        userUUID, marker, person->currentTrackID(),
        [this, self = self_, loop = loop_, bell = doorbell_,
         userUUID](ServerResult<data::LocationsJsonResponse> result) {
            loop->post([this, self, userUUID, result = std::move(result)] {
                if (!*self) return;
                downloading_.erase(userUUID);
                bool more = false;
                if (result.ok()) {
                    applyPositions(userUUID, result.value());
                    // An empty page ends the chain even when moreComing is set, so a server that
                    // keeps saying "more" with no data cannot loop forever.
                    more = result.value().moreComing.value_or(false) && !result.value().locations.empty();
                } else {
                    // The friend's track stays as it was; the next poll tries again.
                    Log::info("friend positions not downloaded: {}", result.error().describe());
                }
                if (more || (result.ok() && again_.erase(userUUID))) {
                    download(userUUID, {});
                    return;
                }
                again_.erase(userUUID);
                // The list is moved out before it runs, so a completion that calls download for
                // the same friend queues into a fresh list.
                auto waiting = std::move(afterDownload_[userUUID]);
                afterDownload_.erase(userUUID);
                for (auto& task : waiting)
                    task();
            });
            bell->ring();
        });
}

void FriendTrackerManager::applyPositions(const std::string& userUUID,
                                          const data::LocationsJsonResponse& reply) {
    auto person = friendWithUserUUID(userUUID);
    if (!person) return;
    // This is read before the marker is stored, so it tells whether this friend has had a page in
    // this run.
    const bool firstDownload = !requestDictionary_.count(userUUID);
    if (reply.syncMarker && reply.syncMarker->size() <= kMaxTrackIdBytes)
        requestDictionary_[userUUID] = *reply.syncMarker;
    // Without a usable track id the marker is still kept, but the page's positions are dropped.
    if (!reply.currentTrackId || reply.currentTrackId->empty() ||
        reply.currentTrackId->size() > kMaxTrackIdBytes)
        return;
    const std::string& current = *reply.currentTrackId;
    auto& ctx = context();
    auto track = ctx.objectWithUniqueID<Track>(current);
    if (track && track->friend_() != person) {
        // A track id that names one of our own tracks, or another friend's: never written to.
        Log::error("a friend's live track id names a track that is not theirs; positions ignored");
        return;
    }
    if (!track) {
        track = ctx.insertNewObject<Track>();
        track->setUniqueID(current);
        // The track is named after the friend's name, else user name, else nothing, followed by "
        // Track".
        track->setName(person->name().value_or(person->userName().value_or("")) + " Track");
        track->setDate(loop_->clock()->now());
        track->setFriend(person);
    } else if (firstDownload && !storedUpTo_.count(current)) {
        // Kept from an earlier run: what it holds is not downloaded again.
        std::optional<Date> last;
        (void)ctx.forEachCoursePoint(*track, [&last](const CoursePointValues& v) {
            if (v.date && (!last || *last < *v.date)) last = v.date;
            return true;
        });
        if (last) storedUpTo_[current] = *last;
    }
    if (person->currentTrackID() != current) person->setCurrentTrackID(current);

    const auto upTo = storedUpTo_.find(current);
    std::vector<CoursePointValues> added;
    for (const auto& in : reply.locations) {
        CoursePointValues v;
        v.latitude = finite(in.latitude);
        v.longitude = finite(in.longitude);
        // Points without both coordinates, or outside ±90 latitude or ±180 longitude, are skipped.
        if (!v.latitude || !v.longitude || std::abs(*v.latitude) > 90.0 || std::abs(*v.longitude) > 180.0)
            continue;
        if (in.date) v.date = DateFormat::parseISO8601(in.date->date);
        // Example: stored points end at t=100. An incoming point dated 100 is skipped, one dated
        // 101 is kept, and a point without a date is always kept.
        if (upTo != storedUpTo_.end() && v.date && !(upTo->second < *v.date)) continue;
        v.altitude = finite(in.altitude);
        v.horizontalAccuracy = finite(in.horizontalAccuracy);
        v.verticalAccuracy = finite(in.verticalAccuracy);
        v.speed = finite(in.speed);
        v.averageSpeed = finite(in.averageSpeed);
        v.course = finite(in.course);
        v.glideRatio = finite(in.glideRatio);
        v.headingAccuracy = finite(in.headingAccuracy);
        v.magneticHeading = finite(in.magneticHeading);
        v.trueHeading = finite(in.trueHeading);
        v.timeElapsed = finite(in.timeElapsed);
        v.distance = finite(in.distance);
        v.heartRate = finite(in.heartRate);
        auto point = ctx.insertNewObject<CoursePoint>();
        point->setValues(v);
        point->setTrack(track);
        added.push_back(v);
    }
    // The filter is dropped once the server says no further page follows.
    if (!reply.moreComing.value_or(false)) storedUpTo_.erase(current);
    if (!added.empty()) {
        const double first = added.front().timeElapsed.value_or(0),
                     last = added.back().timeElapsed.value_or(0);
        // The track time only grows. Example: stored 300, batch elapsed 310 to 340 gives 340;
        // batch 240 to 250 gives max(300, 250) = 300.
        if (last > first || !track->time()) track->setTime(std::max(track->time().value_or(0), last));
        if (added.back().distance) track->setDistance(added.back().distance);
    }
    // On a failed save the new points are rolled back and the delegate hears nothing.
    if (const Status saved = ctx.save(); !saved) {
        Log::error("friend positions not saved: {}", saved.error().describe());
        ctx.rollback();
        return;
    }
    if (!delegate || added.empty()) return;
    for (const auto& v : added)
        delegate->friendTrackerManagerDelegateDidAddPosition(*person, *track, v);
    const auto& newest = added.back();
    delegate->friendTrackerManagerDelegateDidUpdateLocation(*person, person->name().value_or(""),
                                                            *newest.latitude, *newest.longitude,
                                                            newest.date.value_or(loop_->clock()->now()));
}

// isTracking is saved as false first, so finishFriendTrack goes ahead unless a start message
// arrives in between. The completion runs even if the final download fails. An absent userUUID
// gives "", which matches no friend, so finishing then returns at once.
void FriendTrackerManager::friendStopped(const std::shared_ptr<Friend>& person) {
    person->setIsTracking(false);
    if (const Status saved = context().save(); !saved)
        Log::error("friend not saved: {}", saved.error().describe());
    const std::string id = person->userUUID().value_or("");
    if (person->onMap().value_or(false)) {
        // What the friend sent since the last poll belongs to the track before it is finished.
        download(id, [this, id] { finishFriendTrack(id); });
    } else {
        finishFriendTrack(id);
    }
}

// If the friend owns the current track, the track is either deleted with its points (when the
// setting is 1) or handed to the delegate to save. In every case the current track id is cleared.
// The poll stops if no followed friend remains.
void FriendTrackerManager::finishFriendTrack(const std::string& userUUID) {
    auto person = friendWithUserUUID(userUUID);
    if (!person) return;
    // Started again meanwhile: the track goes on.
    if (person->isTracking().value_or(false)) return;
    auto& ctx = context();
    if (const auto current = person->currentTrackID()) {
        auto track = ctx.objectWithUniqueID<Track>(*current);
        if (track && track->friend_() == person) {
            if (UserDefaults::checkIntDefaults(SettingsKey::sharingLocationFriendData) == 1) {
                // The points are removed through the store before the track itself is deleted.
                if (deps_.store) deps_.store->deleteSubEntitiy("CoursePoint", "track", *track);
                ctx.deleteObject(track);
                person->setCurrentTrackID(std::nullopt);
                if (const Status saved = ctx.save(); !saved)
                    Log::error("friend track not deleted: {}", saved.error().describe());
                if (delegate) delegate->friendTrackerManagerDelegateDidDeleteTrack(*current, person);
            } else {
                person->setCurrentTrackID(std::nullopt);
                if (const Status saved = ctx.save(); !saved)
                    Log::error("friend not saved: {}", saved.error().describe());
                if (delegate) delegate->friendTrackerManagerDelegateSaveTrack(track, person);
            }
        } else {
            person->setCurrentTrackID(std::nullopt);
            if (const Status saved = ctx.save(); !saved)
                Log::error("friend not saved: {}", saved.error().describe());
        }
    }
    checkStopTimer();
}

void FriendTrackerManager::receiveMessage(const std::string& message, const std::string& userID,
                                          const std::string& friendID) {
    (void)userID; // the server manager has checked it is ours
    auto person = friendWithUserUUID(friendID);
    // For a friend not yet known, only stopTracking is acted on after the reload, and the delegate
    // is told only if the friend then exists.
    if (!person) {
        // A friend the local list does not know yet: fetch it, then act once.
        if (!data::ObjectID::isValid(friendID)) return;
        loadFriendData([this, message, friendID](bool) {
            if (auto found = friendWithUserUUID(friendID)) {
                if (message == "stopTracking") friendStopped(found);
                if (delegate) delegate->friendTrackerManagerDelegateDidReceiveMessage(message, found);
            }
        });
        return;
    }
    auto& ctx = context();
    if (message == "startTracking") {
        person->setIsTracking(true);
        if (const Status saved = ctx.save(); !saved)
            Log::error("friend not saved: {}", saved.error().describe());
        // For a friend not on the map only the flag changes; otherwise positions are fetched at
        // once and polling starts.
        if (person->onMap().value_or(false)) {
            download(friendID, {});
            startTimer();
        }
    } else if (message == "stopTracking") {
        friendStopped(person);
    } else if (message == "startTransmitting" || message == "stopTransmitting") {
        person->setIsTransmittingLocation(message == "startTransmitting");
        if (const Status saved = ctx.save(); !saved)
            Log::error("friend not saved: {}", saved.error().describe());
    } else {
        // Unknown messages return without telling the delegate.
        return;
    }
    if (delegate) delegate->friendTrackerManagerDelegateDidReceiveMessage(message, person);
}

// ---------------------------------------------------------------------------------------------
// Own positions

bool FriendTrackerManager::sharingNow() const {
    // Sharing needs the setting on, a server, and a valid token.
    return UserDefaults::checkDefaults(SettingsKey::sharingLocation) && deps_.server &&
           deps_.server->tokenValid();
}

std::string FriendTrackerManager::liveTrackID() const {
    // The one this tracker began; else the one the settings kept (a program started again).
    if (!liveTrackID_.empty()) return liveTrackID_;
    return UserDefaults::checkStringDefaults(SettingsKey::velmoraLiveLocationTrackUniqueID).value_or("");
}

// Builds {"locations": [...],"currentTrackId": ...}. Each location is encoded by encodeJson, and
// nlohmann's dump quotes and escapes the id. An empty list gives "[]".
std::string FriendTrackerManager::locationsText(const std::vector<data::JsonLocation>& locations,
                                                const std::string& currentTrackId) {
    std::string array = "[";
    for (std::size_t i = 0; i < locations.size(); ++i) {
        if (i) array += ",";
        array += data::encodeJson(locations[i]);
    }
    array += "]";
    return "{\"locations\": " + array + ",\"currentTrackId\": " + nlohmann::json(currentTrackId).dump() + "}";
}

void FriendTrackerManager::startRecordingTrack() {
    recording_ = true;
    // Only sharing type 0, the mode that addCoursePoint serves, starts a new live track with a
    // recording.
    if (sharingNow() && UserDefaults::checkIntDefaults(SettingsKey::sharingLocationType) == 0)
        beginLiveTrack();
}

void FriendTrackerManager::stopRecordingTrack() {
    const bool was = recording_;
    recording_ = false;
    // Nothing is sent unless a recording was running, sharing is on and the type is 0.
    if (!was || !sharingNow() || UserDefaults::checkIntDefaults(SettingsKey::sharingLocationType) != 0)
        return;
    // The buffer goes first, so friends have every position before they hear the track ended.
    stopPending_ = true;
    flush();
}

void FriendTrackerManager::addCoursePoint(const CoursePointValues& point, const std::string& trackUniqueID) {
    // Positions are shared only while recording, with sharing on and type 0.
    if (!recording_ || !sharingNow() || UserDefaults::checkIntDefaults(SettingsKey::sharingLocationType) != 0)
        return;
    takePosition(point, trackUniqueID);
}

void FriendTrackerManager::addLocation(const CoursePointValues& point) {
    if (!sharingNow() || UserDefaults::checkIntDefaults(SettingsKey::sharingLocationType) != 1) return;
    // Type 1 passes no track id, so each record carries liveTrackID().
    takePosition(point, std::nullopt);
}

// Starts a live track from scratch. Unsent positions of the old track are dropped. The new id is
// stored in the settings so liveTrackID survives a restart. generation_ is raised so replies to
// earlier requests are ignored. resetPending_ holds back uploads until the server accepts the
// reset.
void FriendTrackerManager::beginLiveTrack() {
    distanceTraveled_ = 0;
    startDate_ = loop_->clock()->now();
    previousLocation_.reset();
    nextIndex_ = 0;
    liveTrackID_ = makeUniqueID();
    UserDefaults::setString(liveTrackID_, SettingsKey::velmoraLiveLocationTrackUniqueID);
    buffer_.clear();
    ++generation_;
    // An older upload may still be out; its reply is dropped by the generation check in uploaded.
    inFlight_ = 0;
    flushWanted_ = false;
    failures_ = 0;
    stopPending_ = false;
    if (sendTimer_) sendTimer_->invalidate();
    sendTimer_.reset();
    resetPending_ = true;
    sendReset();
}

void FriendTrackerManager::takePosition(const CoursePointValues& point,
                                        std::optional<std::string> trackUniqueID) {
    if (!point.latitude || !point.longitude) return;
    const Date now = loop_->clock()->now();
    const std::int64_t what = UserDefaults::checkIntDefaults(SettingsKey::sharingLocationData);
    // In type 1 with data setting 0 or 1, a new track begins when no last date is stored, when
    // more than kNewLiveTrackSeconds have passed since it, or when no id exists. Otherwise a new
    // track begins only without an id or without startDate_.
    if (UserDefaults::checkIntDefaults(SettingsKey::sharingLocationType) == 1 && (what == 0 || what == 1)) {
        const auto last = UserDefaults::checkObjectDefaults(SettingsKey::sharingLocationLastDate);
        const Date* lastDate = last ? last->ifDate() : nullptr;
        if (!lastDate || now.timeIntervalSinceDate(*lastDate) > kNewLiveTrackSeconds || liveTrackID().empty())
            beginLiveTrack();
    } else if (liveTrackID().empty() || !startDate_) {
        beginLiveTrack();
    }
    // The running distance is the sum of the great-circle steps between positions taken.
    if (previousLocation_) distanceTraveled_ += metresBetween(*previousLocation_, point);
    previousLocation_ = point;
    UserDefaults::setObject(Value(now), SettingsKey::sharingLocationLastDate);

    data::JsonLocation record;
    record.altitude = finite(point.altitude);
    record.averageSpeed = finite(point.averageSpeed);
    record.course = finite(point.course);
    // The recording's own distance when it gives one, so friends see the figure the recorder sees.
    record.distance = point.distance ? finite(point.distance) : std::optional<double>(distanceTraveled_);
    record.glideRatio = finite(point.glideRatio);
    record.headingAccuracy = finite(point.headingAccuracy);
    record.heartRate = finite(point.heartRate);
    record.horizontalAccuracy = finite(point.horizontalAccuracy);
    record.latitude = point.latitude;
    record.longitude = point.longitude;
    record.magneticHeading = finite(point.magneticHeading);
    record.speed = finite(point.speed);
    record.timeElapsed = point.timeElapsed ? finite(point.timeElapsed)
                                           : std::optional<double>(now.timeIntervalSinceDate(*startDate_));
    record.trueHeading = finite(point.trueHeading);
    record.verticalAccuracy = finite(point.verticalAccuracy);
    record.date = plainDate(point.date.value_or(now));
    // Indexes count up from 0 within each live track.
    record.index = nextIndex_++;
    record.trackUniqueID = trackUniqueID ? *trackUniqueID : liveTrackID();
    buffer_.push_back(std::move(record));
    // Only positions that are not in the current upload are dropped. Example with a cap of 1000
    // and 50 in flight: the push that makes 1001 removes buffer_[50].
    if (buffer_.size() > deps_.options.maxBufferedPositions && buffer_.size() > inFlight_) {
        // The oldest not being sent makes room; counted so the loss is never silent.
        buffer_.erase(buffer_.begin() + static_cast<std::ptrdiff_t>(inFlight_));
        // Logged on the first drop and on every thousandth after it.
        if (++dropped_ == 1 || dropped_ % 1000 == 0)
            Log::error("live positions dropped while the server cannot be reached: {}", dropped_);
    }
    if (failures_ > 0) return; // the retry timer sends them
    // A full batch goes at once. Otherwise the first unsent position starts a kFlushSeconds timer,
    // and later positions do not extend it.
    if (buffer_.size() >= kFlushCount)
        flush();
    else
        scheduleFlush(kFlushSeconds, false);
}

void FriendTrackerManager::scheduleFlush(double seconds, bool replace) {
    // Without replace, a valid pending timer is kept. With replace, it is restarted with the new
    // delay, as retries need.
    if (sendTimer_ && sendTimer_->isValid() && !replace) return;
    if (sendTimer_) sendTimer_->invalidate();
    sendTimer_ = loop_->postAfter(seconds, [self = self_] {
        if (*self) (*self)->flush();
    });
}

double FriendTrackerManager::retryDelay() const {
    // The delay doubles for each failure after the first and is capped. Example: first 2 s, cap 60
    // s: one failure gives 2, three give 8, six give min(64, 60) = 60. Zero failures give the
    // first delay.
    double delay = deps_.options.firstRetrySeconds;
    for (int i = 1; i < failures_ && delay < deps_.options.maxRetrySeconds; ++i)
        delay *= 2;
    return std::min(delay, deps_.options.maxRetrySeconds);
}

void FriendTrackerManager::flush() {
    if (sendTimer_) sendTimer_->invalidate();
    sendTimer_.reset();
    // The order is: a pending reset, then one upload at a time, then a pending stop once the
    // buffer is empty.
    if (!deps_.server) return;
    if (resetPending_) {
        sendReset();
        return;
    }
    if (inFlight_ > 0) {
        flushWanted_ = true;
        return;
    }
    if (buffer_.empty()) {
        if (stopPending_) sendStop();
        return;
    }
    // A limit of 0 still sends one position. The batch stays in buffer_ until it is accepted, so a
    // failed batch is sent again.
    const std::size_t count =
        std::min(buffer_.size(), std::max<std::size_t>(1, deps_.options.maxPositionsPerUpload));
    const std::vector<data::JsonLocation> batch(buffer_.begin(),
                                                buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    inFlight_ = count;
    flushWanted_ = false;
    // lastAttempt_ lets finishSending space its retries.
    lastAttempt_ = deps_.wallClock->now();
    const Date sentAt = lastAttempt_;
    deps_.server->uploadLocations(
        locationsText(batch, liveTrackID()),
        [this, self = self_, loop = loop_, bell = doorbell_, generation = generation_, count,
         sentAt](ServerResult<data::JsonResponse> result) {
            loop->post([this, self, generation, count, sentAt, result = std::move(result)] {
                if (!*self) return;
                // The observer gets the batch size, the wall seconds until the reply, and whether
                // it was accepted.
                if (deps_.uploadObserver)
                    deps_.uploadObserver(count, deps_.wallClock->now().timeIntervalSinceDate(sentAt),
                                         accepted(result));
                uploaded(generation, count, accepted(result), why(result));
            });
            bell->ring();
        });
}

void FriendTrackerManager::uploaded(std::uint64_t generation, std::size_t count, bool ok,
                                    const std::string& reason) {
    if (generation != generation_) return; // sent for a live track that has ended
    inFlight_ = 0;
    // On failure the buffer is kept and a back-off retry replaces any pending timer.
    if (!ok) {
        ++failedUploads_;
        ++failures_;
        Log::info("live positions not sent ({}); {} kept, next try in {} s", reason, buffer_.size(),
                  retryDelay());
        scheduleFlush(retryDelay(), true);
        return;
    }
    // The min keeps the erase within the buffer.
    buffer_.erase(buffer_.begin(),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(count, buffer_.size())));
    sent_ += count;
    failures_ = 0;
    afterSending();
}

// Picks the next step once nothing is in flight. Remaining positions go now if a flush was asked
// for, a stop is waiting, or a batch is full; otherwise they go on the timer. An empty buffer with
// a stop waiting sends the stop.
void FriendTrackerManager::afterSending() {
    if (resetPending_ || inFlight_ > 0) return;
    if (!buffer_.empty()) {
        if (flushWanted_ || stopPending_ || buffer_.size() >= kFlushCount)
            flush();
        else
            scheduleFlush(kFlushSeconds, false);
        return;
    }
    if (stopPending_) sendStop();
}

void FriendTrackerManager::sendReset() {
    // Only one reset is out at a time. A failed reset is retried through the flush timer, because
    // flush sends the reset while resetPending_ is set.
    if (resetInFlight_ || !deps_.server) return;
    resetInFlight_ = true;
    lastAttempt_ = deps_.wallClock->now();
    deps_.server->updateLocationStatus(
        std::nullopt, true, std::nullopt,
        [this, self = self_, loop = loop_, bell = doorbell_,
         generation = generation_](ServerResult<data::JsonResponse> result) {
            loop->post([this, self, generation, result = std::move(result)] {
                if (!*self) return;
                resetInFlight_ = false;
                if (generation != generation_) {
                    // Another live track began meanwhile: its own reset goes now.
                    if (resetPending_) sendReset();
                    return;
                }
                if (!accepted(result)) {
                    ++failures_;
                    Log::info("live track not started on the server ({}); next try in {} s", why(result),
                              retryDelay());
                    scheduleFlush(retryDelay(), true);
                    return;
                }
                // Uploads are held back until this point.
                resetPending_ = false;
                failures_ = 0;
                afterSending();
            });
            bell->ring();
        });
}

void FriendTrackerManager::sendStop() {
    // A failed stop is retried through the flush timer: flush with an empty buffer and
    // stopPending_ calls sendStop again.
    if (stopInFlight_ || !deps_.server) return;
    stopInFlight_ = true;
    lastAttempt_ = deps_.wallClock->now();
    deps_.server->updateLocationStatus(
        std::nullopt, std::nullopt, true,
        [this, self = self_, loop = loop_, bell = doorbell_,
         generation = generation_](ServerResult<data::JsonResponse> result) {
            loop->post([this, self, generation, result = std::move(result)] {
                if (!*self) return;
                stopInFlight_ = false;
                // A stop for an ended track is dropped; beginLiveTrack has already cleared
                // stopPending_.
                if (generation != generation_) return;
                if (!accepted(result)) {
                    ++failures_;
                    Log::info("live track not ended on the server ({}); next try in {} s", why(result),
                              retryDelay());
                    scheduleFlush(retryDelay(), true);
                    return;
                }
                stopPending_ = false;
                failures_ = 0;
            });
            bell->ring();
        });
}

bool FriendTrackerManager::idle() const {
    // True only when nothing is buffered, in flight or waiting to be sent.
    return buffer_.empty() && inFlight_ == 0 && !resetPending_ && !stopPending_ && !resetInFlight_ &&
           !stopInFlight_;
}

// Blocks for up to wallSeconds of wall time while running the loop. It returns true once idle()
// holds, false at the deadline.
bool FriendTrackerManager::finishSending(double wallSeconds) {
    const Date deadline = deps_.wallClock->now().dateByAddingTimeInterval(wallSeconds);
    flush();
    while (true) {
        // Read before running the loop: a reply that rings meanwhile ends the wait below at once.
        const std::uint64_t seen = doorbell_->rings();
        loop_->runUntilIdle();
        if (idle()) return true;
        const Date now = deps_.wallClock->now();
        const double left = deadline.timeIntervalSinceDate(now);
        if (left <= 0) return false;
        const bool waiting = inFlight_ > 0 || resetInFlight_ || stopInFlight_;
        const double sinceAttempt = now.timeIntervalSinceDate(lastAttempt_);
        // The loop's clock may stand still (a replay has ended), so its timers would never fire:
        // send from here, after a failure once a second rather than after the back-off.
        if (!waiting && (failures_ == 0 || sinceAttempt >= 1.0)) {
            flush();
            continue;
        }
        // Waits until a ring after seen, for at most 1 s. Example: a failure 0.3 s ago gives a
        // wait of 0.7 s before the next flush.
        doorbell_->waitAfter(seen, std::min(left, waiting ? 1.0 : 1.0 - sinceAttempt));
    }
}

// Both settings are stored before the server call; only the on or off state goes to the server,
// and completion gets its reply.
void FriendTrackerManager::setSharing(ServerManager& server, bool on, std::optional<int> type,
                                      ServerManager::ResponseCompletion completion) {
    UserDefaults::setBool(on, SettingsKey::sharingLocation);
    if (type) UserDefaults::setInt(*type, SettingsKey::sharingLocationType);
    server.updateLocationStatus(on, std::nullopt, std::nullopt, std::move(completion));
}

} // namespace velmora
