#pragma once

#include "Platform/Clock.hpp"
#include "Platform/Doorbell.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/RunLoop.hpp"
#include "VelmoraData/LocationsJsonResponse.hpp"
#include "VelmoraKit/model/PointValues.hpp"
#include "VelmoraKit/server/ServerManager.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

class CoreDataManager;
class Friend;
class ManagedObjectContext;
class Track;

// Posted on the run loop when the local friend list has been replaced by the server's.
namespace FriendNotification {
inline constexpr const char* friendUpdate = "friendUpdateNotification";
} // namespace FriendNotification

// Told about friends' positions and finished friend tracks, on the run loop. Every operation does
// nothing unless overridden.
class FriendTrackerManagerDelegate {
  public:
    virtual ~FriendTrackerManagerDelegate() = default;
    // The newest position of a friend after a download: the friend, a text to show (the friend's
    // name), the position and its date.
    virtual void friendTrackerManagerDelegateDidUpdateLocation(const Friend&, const std::string& /*text*/,
                                                               double /*latitude*/, double /*longitude*/,
                                                               Date /*date*/) {}
    // Each position added to a friend's track, oldest first.
    virtual void friendTrackerManagerDelegateDidAddPosition(const Friend&, const Track&,
                                                            const CoursePointValues&) {}
    // A friend stopped: their finished track, to keep ("sharingLocationFriendData" 0).
    virtual void friendTrackerManagerDelegateSaveTrack(const std::shared_ptr<Track>&,
                                                       const std::shared_ptr<Friend>&) {}
    // A friend stopped and their track was deleted ("sharingLocationFriendData" 1).
    virtual void friendTrackerManagerDelegateDidDeleteTrack(const std::string& /*trackUniqueID*/,
                                                            const std::shared_ptr<Friend>&) {}
    // A tracking or transmitting message about a friend was handled.
    virtual void friendTrackerManagerDelegateDidReceiveMessage(const std::string& /*message*/,
                                                               const std::shared_ptr<Friend>&) {}
};

// Velmora Live: sends the user's own positions to the account server in batches while sharing is
// on, keeps the local Friend list in step with the server, and records the positions of every
// friend who is on the map and tracking as a local Track of that friend.
//
// Own positions: a buffer flushed when it holds 20 positions, or 20 s after the first one waiting.
// One upload is in flight at a time, so positions reach the server in the order they were taken.
// A failed upload keeps its positions at the head of the buffer and tries again after a back-off
// (20 s, doubling up to 5 min) instead of at every new position; past `maxBufferedPositions` the
// oldest positions are dropped and counted. A new live track (a new recording in the "while
// recording" mode, more than an hour of silence in the "always" mode) empties the buffer and
// tells the server with `resetLocations`; its uploads wait for that reply.
//
// Friends' positions: a 10 s poll while a friend is on the map and tracking; each friend's
// download continues where the last one ended (the server's sync marker), page after page. A
// friend who stops is downloaded to the end first, then their track is kept or deleted as
// "sharingLocationFriendData" says (0 keep, 1 delete).
//
// Everything runs on the given run loop (the main one in the program), timers included, with the
// store's main context; replies of the server arrive on the HTTP client's thread and are posted
// to the loop. Call every operation on the loop's thread.
class FriendTrackerManager final : public FriendTrackingDelegate {
  public:
    static constexpr double kPollSeconds = 10.0;
    static constexpr double kFlushSeconds = 20.0;
    static constexpr std::size_t kFlushCount = 20;
    static constexpr double kNewLiveTrackSeconds = 3600.0;

    struct Options {
        // Positions kept while the server cannot be reached (about 14 h at one a second).
        std::size_t maxBufferedPositions = 50000;
        // Positions in one upload (the server takes far more; this bounds a request's size).
        std::size_t maxPositionsPerUpload = 500;
        double firstRetrySeconds = 20.0;
        double maxRetrySeconds = 300.0;
    };
    struct Dependencies {
        ServerManager* server = nullptr;
        std::shared_ptr<CoreDataManager> store;
        std::shared_ptr<RunLoop> loop; // RunLoop::main() when null
        // The notification center the server manager posts friend messages on.
        std::shared_ptr<NotificationCenter> notifications;
        // Real time, for waits on the server only (finishSending); a SystemClock when null.
        std::shared_ptr<Clock> wallClock;
        Options options;
        // Told of every upload's end on the loop: positions, real seconds it took, success.
        std::function<void(std::size_t, double, bool)> uploadObserver;
    };

    // Becomes the server manager's friend tracking delegate for its lifetime.
    explicit FriendTrackerManager(Dependencies dependencies);
    ~FriendTrackerManager() override;
    FriendTrackerManager(const FriendTrackerManager&) = delete;
    FriendTrackerManager& operator=(const FriendTrackerManager&) = delete;

    FriendTrackerManagerDelegate* delegate = nullptr;

    // --- Friends
    // Loads the local friends (sorted by name), then replaces them with the server's list;
    // `done` (on the loop) says whether the server's list arrived.
    void setupData(std::function<void(bool)> done = {});
    void loadFriendData(std::function<void(bool)> done = {});
    bool friendsLoaded() const { return friendsLoaded_; }
    const std::vector<std::shared_ptr<Friend>>& friends() const { return friends_; }
    std::shared_ptr<Friend> friendWithUserUUID(const std::string& userUUID);
    // Shows or hides a friend on the map, starting or stopping the poll as needed.
    void setFriendOnMap(const std::shared_ptr<Friend>& person, bool onMap);

    // --- The friend poll
    void startTimer();
    void checkStopTimer();
    void stopTimer();
    bool pollRunning() const { return timer_ != nullptr; }
    // One tick of the poll: downloads the new positions of every friend on the map and tracking.
    void pollFriends();
    // Where each friend's next download continues, by the friend's server id.
    const std::map<std::string, std::string>& requestDictionary() const { return requestDictionary_; }

    // --- Own positions
    // A recording starts: in the "while recording" mode ("sharingLocationType" 0) a new live track.
    void startRecordingTrack();
    // The recording ended: in that mode the buffer is sent, then the server hears the track stopped.
    void stopRecordingTrack();
    // One course point of the recording (mode 0, while recording).
    void addCoursePoint(const CoursePointValues& point, const std::string& trackUniqueID);
    // Every accepted fix (mode 1, "sharingLocationType" 1).
    void addLocation(const CoursePointValues& point);
    // Sends what is buffered now (after a failure: now, not after the back-off).
    void flush();
    // Runs the loop until every buffered position and status update has reached the server, or
    // `wallSeconds` of real time have passed; true when everything arrived. Works on a loop whose
    // clock stands still: it waits for the server's replies in real time.
    bool finishSending(double wallSeconds);
    // Nothing buffered, in flight or waiting to be told to the server.
    bool idle() const;
    // Turns sharing on or off ("sharingLocation", and "sharingLocationType" when given: 0 while
    // recording, 1 always) and tells the server whether the user transmits. The settings change
    // even when the server cannot be reached; the completion says whether it heard.
    static void setSharing(ServerManager& server, bool on, std::optional<int> type,
                           ServerManager::ResponseCompletion completion);

    std::size_t bufferedCount() const { return buffer_.size(); }
    std::uint64_t sentPositions() const { return sent_; }
    std::uint64_t droppedPositions() const { return dropped_; }
    std::uint64_t failedUploads() const { return failedUploads_; }
    std::string liveTrackID() const;
    bool sharingNow() const;

    // The `jsonLocations` text of an upload: {"locations": [...],"currentTrackId": "..."}.
    static std::string locationsText(const std::vector<data::JsonLocation>& locations,
                                     const std::string& currentTrackId);

    // --- Push messages (from ServerManager receiveMessage)
    void receiveMessage(const std::string& message, const std::string& userID,
                        const std::string& friendID) override;

  private:
    void post(std::function<void()> task);
    ManagedObjectContext& context();
    void reloadLocalFriends();
    void applyFriendList(const data::FriendsJsonResponse& reply);
    bool anyFriendFollowed() const;

    void beginLiveTrack();
    void takePosition(const CoursePointValues& point, std::optional<std::string> trackUniqueID);
    void scheduleFlush(double seconds, bool replace);
    double retryDelay() const;
    void uploaded(std::uint64_t generation, std::size_t count, bool ok, const std::string& why);
    void sendReset();
    void sendStop();
    void afterSending();

    void download(const std::string& userUUID, std::function<void()> done);
    void applyPositions(const std::string& userUUID, const data::LocationsJsonResponse& reply);
    void friendStopped(const std::shared_ptr<Friend>& person);
    void finishFriendTrack(const std::string& userUUID);

    Dependencies deps_;
    std::shared_ptr<RunLoop> loop_;
    // Cleared by the destructor: replies that arrive afterwards find nothing to act on.
    std::shared_ptr<FriendTrackerManager*> self_;
    // Rung by every reply after it is posted to the loop, for finishSending.
    std::shared_ptr<Doorbell> doorbell_ = std::make_shared<Doorbell>();
    std::vector<ObserverToken> observers_;

    std::vector<std::shared_ptr<Friend>> friends_;
    bool friendsLoaded_ = false;
    std::shared_ptr<Timer> timer_;
    std::map<std::string, std::string> requestDictionary_;
    std::set<std::string> downloading_, again_;
    std::map<std::string, std::vector<std::function<void()>>> afterDownload_;
    // A friend track found already stored when nothing was downloaded for it yet (a restart):
    // positions up to its last stored date are there already.
    std::map<std::string, Date> storedUpTo_;

    bool recording_ = false;
    std::string liveTrackID_;
    double distanceTraveled_ = 0;
    std::optional<Date> startDate_;
    std::optional<CoursePointValues> previousLocation_;
    std::int64_t nextIndex_ = 0;
    std::deque<data::JsonLocation> buffer_;
    std::uint64_t generation_ = 0; // a new live track empties the buffer: older replies are stale
    std::size_t inFlight_ = 0;     // positions at the head of the buffer being sent
    bool flushWanted_ = false;
    bool resetPending_ = false, resetInFlight_ = false;
    bool stopPending_ = false, stopInFlight_ = false;
    int failures_ = 0;
    std::shared_ptr<Timer> sendTimer_;
    Date lastAttempt_; // wall clock
    std::uint64_t sent_ = 0, dropped_ = 0, failedUploads_ = 0;
};

} // namespace velmora
