#pragma once

#include "VelmoraData/JsonTrackResponse.hpp"
#include "VelmoraData/JsonTracks.hpp"
#include "VelmoraKit/model/ObjectID.hpp"
#include "VelmoraKit/server/ServerManager.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class CloudUploader;
class CoreDataManager;
class ManagedObjectContext;
class Track;

// Publishes stored tracks on the account server so that friends or everyone can see them, updates
// and deletes what was published, lists the user's published tracks and the tracks shared with
// the user, and turns a downloaded shared track into a local one when the user keeps it.
//
// Tracks are read in a background context of the store; every request goes through the
// ServerManager's serial queue; completions run on the HTTP client's thread. Nothing is retried,
// and no failure changes a local track.
class TrackSharingManager {
  public:
    template <class T> using Completion = ServerManager::Completion<T>;

    // A stored track to publish, with who may see it; `serverID` is the server's id of the track
    // when it was published before (then the server replaces that copy).
    struct TrackToShare {
        ObjectID track;
        data::FileVisibility visibility = data::FileVisibility::None;
        std::optional<std::string> serverID;
    };

    // How an upload or update ended: `message` is absent on success, otherwise the words to show
    // ("Track limit reached", "Track parsing error", or why the server could not be reached).
    struct UploadOutcome {
        std::optional<std::string> message;
        // The server's id of each published track by its uniqueID, when the reply names them.
        std::map<std::string, std::string> serverIDs;
        bool succeeded() const { return !message; }
    };
    using UploadCompletion = std::function<void(const UploadOutcome&)>;

    TrackSharingManager(ServerManager& server, std::shared_ptr<CoreDataManager> store);

    // The process-wide manager over ServerManager::shared() and CoreDataManager::shared().
    static TrackSharingManager& shared();

    // PUT "api/tracks": the tracks as one JsonTracks document. A track that cannot be read from
    // the store ends the upload with a message and nothing is sent.
    void uploadTracks(const std::vector<TrackToShare>& tracks, UploadCompletion completion);
    // PUT "api/tracks/update": as uploadTracks, for tracks published before.
    void updateTracks(const std::vector<TrackToShare>& tracks, UploadCompletion completion);
    void getUserTracks(Completion<data::JsonTracksResponse> completion);
    void getSharedTracks(Completion<data::JsonTracksResponse> completion);
    void getTrackStatus(Completion<data::JsonResponse> completion);
    // One published track with its course points and named points.
    void getTrack(const std::string& serverID, Completion<data::JsonTrackResponse> completion);
    // DELETE "api/tracks": the published copies of the tracks with these uniqueIDs and server ids,
    // in one request.
    void deleteTracks(const std::vector<std::string>& uniqueIDs, const std::vector<std::string>& serverIDs,
                      Completion<data::JsonResponse> completion);

    // The JsonTrack of a stored track: its fields, colour, totals, course points in date order
    // and named points in the order of their position.
    static data::JsonTrack jsonTrackFromTrack(ManagedObjectContext& context, const Track& track,
                                              data::FileVisibility visibility,
                                              std::optional<std::string> serverID = std::nullopt);
    // A track's date as the account server reads plain dates: "yyyy-MM-dd'T'HH:mm:ssZ" in UTC
    // ("2026-12-13T21:04:29+0000"); whole seconds.
    static std::string jsonDate(Date date);
    // The reply of an upload or update as its caller sees it: a transport or HTTP failure gives
    // its description; a reply whose status is "success" or whose message is "Received tracks"
    // succeeds; any other reply gives its message.
    static UploadOutcome uploadOutcome(const ServerResult<data::JsonResponse>& result);

    // Keeps a downloaded shared track: a new Track with a fresh uniqueID and the shared track's
    // name, notes, type, date, distance and colour, its course points and named points, saved in
    // `context`. Points that cannot be right (no position, off the globe) are left out. Null (and
    // logged) when the context cannot save; then nothing of it stays. A saved track goes to `cloud`
    // with its points, as every new track does.
    static std::shared_ptr<Track> keepSharedTrack(const std::shared_ptr<ManagedObjectContext>& context,
                                                  const data::JsonTrackResponse& shared,
                                                  CloudUploader& cloud);

  private:
    void sendTracks(const std::vector<TrackToShare>& tracks, bool update, UploadCompletion completion);

    ServerManager& server_;
    std::shared_ptr<CoreDataManager> store_;
};

} // namespace velmora
