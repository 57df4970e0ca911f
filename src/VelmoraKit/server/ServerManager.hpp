#pragma once

#include "Platform/HttpClient.hpp"
#include "Platform/KeyValueStore.hpp"
#include "Platform/Log.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/SecureStore.hpp"
#include "Platform/SerialQueue.hpp"
#include "VelmoraData/FriendsJsonResponse.hpp"
#include "VelmoraData/JsonRecord.hpp"
#include "VelmoraData/JsonResponse.hpp"
#include "VelmoraData/JsonTrackResponse.hpp"
#include "VelmoraData/LocationsJsonResponse.hpp"
#include "VelmoraData/RequestParameters.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace velmora {

// Why a request to the account server failed, in the order the client distinguishes them.
enum class URLError {
    httpError,
    noData,
    decodingError,
    authenticationError,
    clientError,
    serverError,
    tooManyRequests
};

const char* urlErrorName(URLError error);

struct ServerError {
    // Absent when the transport failed (refused, reset, timed out, cancelled): passed on as it came.
    std::optional<URLError> error;
    long status = 0;    // the HTTP status when an answer arrived
    std::string reason; // what went wrong, for people (never a token or a password)
    // The `message` of the server's JSON answer when it had one ("Invalid email or password").
    std::optional<std::string> serverMessage;

    // The server's message when there is one, otherwise the reason.
    std::string describe() const;
};

// The decoded record of a reply, or why there is none.
template <class T> class ServerResult {
  public:
    ServerResult(T value) : state_(std::move(value)) {}
    ServerResult(ServerError error) : state_(std::move(error)) {}
    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const ServerError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, ServerError> state_;
};

// Receives the push messages about friends' tracking and transmitting (the live friend tracker).
class FriendTrackingDelegate {
  public:
    virtual ~FriendTrackingDelegate() = default;
    virtual void receiveMessage(const std::string& message, const std::string& userID,
                                const std::string& friendID) = 0;
};

// Keys of the signed-in user's credentials in the secure store.
namespace ServerKey {
inline constexpr const char* velmoraLiveToken = "velmoraLiveToken";
inline constexpr const char* velmoraLiveUserId = "velmoraLiveUserId";
inline constexpr const char* velmoraLiveUserName = "velmoraLiveUserName";
inline constexpr const char* velmoraLiveUserEmail = "velmoraLiveUserEmail";
inline constexpr const char* velmoraLiveUserVerified = "velmoraLiveUserVerified";
// The server that issued the token: the token is sent to that server only, so pointing the client
// at another address never hands it a stranger's credentials.
inline constexpr const char* velmoraLiveServerUrl = "velmoraLiveServerUrl";
} // namespace ServerKey

// Notifications posted for push messages; userInfo holds "userID" and "friendID".
namespace ServerNotification {
inline constexpr const char* newFriendRequest = "newFriendRequestNotification";
inline constexpr const char* friendAdded = "friendAddedNotification";
inline constexpr const char* friendDeleted = "friendDeletedNotification";
inline constexpr const char* accountVerified = "accountVerifiedNotification";
} // namespace ServerNotification

// The client of the account server: builds every request (base address, path, method, JSON
// headers, the bearer token, a body that leaves absent fields out), sends it from the serial queue
// "serialServerQueue" through the HttpClient, maps the status to a URLError and decodes the reply
// into the records of VelmoraData. Completions run on the HTTP client's thread.
//
// The signed-in user's token and identity live in the SecureStore only: never in the settings,
// never in the log (a request is logged by method, path and status).
//
// Nothing is retried; every call gets exactly one completion.
class ServerManager {
  public:
    template <class T> using Completion = std::function<void(ServerResult<T>)>;
    using ResponseCompletion = Completion<data::JsonResponse>;

    // Where the client goes until told otherwise: the address a server started with its defaults
    // listens on.
    static constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:8080/";

    struct Dependencies {
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<SecureStore> secureStore;
        // The local preferences ("velmoraLiveUserVersion", "velmoraLiveTokenVerified", ...).
        std::shared_ptr<KeyValueStore> preferences;
        std::shared_ptr<NotificationCenter> notifications;
        SerialQueue::Mode queueMode = SerialQueue::defaultMode();
    };

    explicit ServerManager(Dependencies dependencies);
    ~ServerManager();
    ServerManager(const ServerManager&) = delete;
    ServerManager& operator=(const ServerManager&) = delete;

    // The process-wide client over the shared home's secure store and the installed preferences.
    static ServerManager& shared();

    // The base address: the one given with overrideBaseUrlString, else the one the stored token
    // belongs to, else kDefaultBaseUrl. Always ends with "/".
    std::string baseUrl() const;
    // Replaces the base address; false (nothing changed) for an address that is not http or https
    // with a host, or that would send passwords in clear text beyond this machine (http is taken
    // for loopback hosts only).
    bool overrideBaseUrlString(const std::string& url);
    // Whether a token is stored for the current base address.
    bool tokenValid() const;

    // The stored identity of the signed-in user.
    struct LiveUser {
        std::string userId, userName, email;
        bool verified = false;
    };
    std::optional<LiveUser> user() const;

    FriendTrackingDelegate* friendTrackingDelegate() const { return friendTrackingDelegate_; }
    void setFriendTrackingDelegate(FriendTrackingDelegate* delegate) { friendTrackingDelegate_ = delegate; }
    const std::optional<std::string>& apnsToken() const { return apnsToken_; }
    bool inBackground() const { return inBackground_; }
    void setInBackground(bool value) { inBackground_ = value; }
    SerialQueue& queue() { return queue_; }

    // Account. Creating an account and signing in store the credentials when the reply says
    // "success"; signing out and deleting the account remove them.
    void createAccount(const std::string& email, const std::string& userName, const std::string& password,
                       ResponseCompletion completion);
    void login(const std::string& email, const std::string& password, ResponseCompletion completion);
    // Ends the session on the server (DELETE "api/users/login") and forgets the credentials
    // whatever the server answers: a device that signs out holds no token afterwards.
    void logout(ResponseCompletion completion);
    void getUser(ResponseCompletion completion);
    void setupApnsDeviceToken(const std::string& deviceToken, ResponseCompletion completion);
    void updateImage(const std::string& imageString, ResponseCompletion completion);
    void updateUserName(const std::string& userName, ResponseCompletion completion);
    void updateUserVersion(const std::string& userVersion, ResponseCompletion completion);
    void requestVerification(const std::string& email, ResponseCompletion completion);
    void requestPasswordReset(const std::string& email, ResponseCompletion completion);
    void resetPassword(const std::string& resetToken, const std::string& password, const std::string& email,
                       ResponseCompletion completion);
    void deleteAccount(ResponseCompletion completion);
    void requestUserData(ResponseCompletion completion);

    // Friends and positions.
    void getFriends(Completion<data::FriendsJsonResponse> completion);
    void getFriend(const std::string& friendID, Completion<data::FriendsJsonResponse> completion);
    void acceptFriendRequest(const std::string& friendID, ResponseCompletion completion);
    void removeFriend(const std::string& friendID, ResponseCompletion completion);
    void declineFriendRequest(const std::string& friendID, ResponseCompletion completion);
    void getFriendRequests(Completion<data::FriendRequestsJsonResponse> completion);
    void sendFriendRequest(const std::string& friendRequestCode, ResponseCompletion completion);
    // Exactly one of the flags is usually set; absent ones are left out of the body.
    void updateLocationStatus(std::optional<bool> isTransmittingLocation, std::optional<bool> resetLocations,
                              std::optional<bool> stopRecordingTrack, ResponseCompletion completion);
    void uploadLocations(const std::string& jsonLocations, ResponseCompletion completion);
    void getFriendLocations(const std::string& friendID, std::optional<std::string> syncMarker,
                            std::optional<std::string> trackUniqueID,
                            Completion<data::LocationsJsonResponse> completion);

    // Shared tracks.
    void uploadTracks(const std::string& jsonTracks, ResponseCompletion completion);
    void updateTracks(const std::string& jsonTracks, ResponseCompletion completion);
    void getUserTracks(Completion<data::JsonTracksResponse> completion);
    void getSharedTracks(Completion<data::JsonTracksResponse> completion);
    void getTrack(const std::string& trackObjectID, Completion<data::JsonTrackResponse> completion);
    void deleteTracks(const std::string& deleteItems, ResponseCompletion completion);
    void getTrackStatus(ResponseCompletion completion);

    // A push message (from the event stream): tracking and transmitting go to the friend tracking
    // delegate; friend requests, added and deleted friends and a verified account post their
    // notifications. A message meant for another user than the signed-in one is ignored.
    void receiveMessage(const std::string& message, const std::string& userID, const std::string& friendID);

    // The request as it is sent: URL, method, headers (the token only to the server that issued
    // it) and body. `body` absent sends none.
    HttpRequest buildRequest(const std::string& method, const std::string& path,
                             const std::optional<data::RequestParameters>& body) const;

    // The status rules of every reply: 200-299 and 304 decode (nothing to decode: noData; a body
    // that does not decode: decodingError); 429 tooManyRequests; other 4xx clientError; 5xx
    // serverError; any other status httpError; a transport failure as it came.
    template <data::JsonRecord T> static ServerResult<T> decodeReply(const HttpResponse& response) {
        if (auto failure = statusFailure(response)) return *failure;
        std::string why;
        const std::string_view text(reinterpret_cast<const char*>(response.body.data()),
                                    response.body.size());
        if (auto decoded = data::decodeJson<T>(text, &why)) return std::move(*decoded);
        ServerError error{
            URLError::decodingError, response.status, "the reply could not be read: " + why, {}};
        return error;
    }

    // Sends a request and decodes its reply. `needsToken`: without a token for this server the
    // completion gets authenticationError at once and nothing is sent.
    // The texts and the body are moved on into send (clang-tidy 14 misreads the move in a template).
    // NOLINTBEGIN(performance-unnecessary-value-param)
    template <data::JsonRecord T>
    void request(std::string method, std::string path, std::optional<data::RequestParameters> body,
                 bool needsToken, Completion<T> completion) {
        send(std::move(method), std::move(path), std::move(body), needsToken,
             [completion = std::move(completion)](const HttpResponse& response,
                                                  const std::optional<ServerError>& refused) {
                 if (refused)
                     completion(*refused);
                 else
                     completion(decodeReply<T>(response));
             });
    }
    // NOLINTEND(performance-unnecessary-value-param)

    // The request of the event stream (GET "api/events" with the token), for ServerEventStream.
    std::optional<HttpRequest> eventStreamRequest() const;
    const std::shared_ptr<HttpClient>& http() const { return http_; }

  private:
    struct Credentials;
    static std::optional<ServerError> statusFailure(const HttpResponse& response);
    void send(std::string method, std::string path, std::optional<data::RequestParameters> body,
              bool needsToken,
              std::function<void(const HttpResponse&, const std::optional<ServerError>&)> handle);
    std::optional<std::string> tokenForBase(const std::string& base) const;
    ResponseCompletion storingCredentials(std::string base, std::string email, ResponseCompletion completion);
    std::optional<std::string> signedInEmail() const;
    ResponseCompletion forgettingCredentials(ResponseCompletion completion, bool always);

    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<Credentials> credentials_; // shared with completions that outlive a call
    std::shared_ptr<NotificationCenter> notifications_;
    mutable std::mutex mutex_;
    std::optional<std::string> overrideBase_;
    FriendTrackingDelegate* friendTrackingDelegate_ = nullptr;
    std::optional<std::string> apnsToken_;
    bool inBackground_ = false;
    SerialQueue queue_;
};

} // namespace velmora
