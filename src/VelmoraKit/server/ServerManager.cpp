/*
 * Sends the app's JSON requests to the account server and keeps the sign-in state that goes with
 * them. Each public call fills a RequestParameters, names a method, path and whether a token is
 * needed, and passes a completion to `request`; `send` builds the HttpRequest on the serial
 * `queue_` and hands it to `http_`. The base address comes from a checked override, else the
 * server stored at sign-in, else the default, and a bearer token is attached only when it was
 * stored for that same base. Completion wrappers store or forget credentials through the shared
 * `Credentials`, and `receiveMessage` routes push messages to the tracking delegate or the
 * notification center.
 */
#include "VelmoraKit/server/ServerManager.hpp"

#include "VelmoraData/ResponseMessage.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>

namespace velmora {

namespace {

// Matched by exact string in `receiveMessage`; these four go to the friend tracking delegate
// instead of being posted as notifications.
constexpr const char* kPushTypesForTracker[] = {"startTracking", "stopTracking", "startTransmitting",
                                                "stopTransmitting"};

// Names and addresses of this machine only: "localhost", [::1] and 127.0.0.0/8 as a numeric
// address ("127.0.0.1.example.org" is a name anyone may own).
bool isLoopbackHost(std::string host) {
    // Lowercased first so "LocalHost" or "LOCALHOST" match too.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only the bracketed IPv6 form can match, because `hostOf` keeps the brackets of a literal.
    if (host == "localhost" || host == "[::1]") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The host of "scheme://host[:port]/path", without the port; empty when the address has none or
// carries user credentials.
std::string hostOf(const std::string& url, std::size_t afterScheme) {
    const auto end = url.find('/', afterScheme);
    std::string authority =
        url.substr(afterScheme, end == std::string::npos ? std::string::npos : end - afterScheme);
    // Any '@' means user information in the address, so the host is reported empty and the
    // override is refused.
    if (authority.find('@') != std::string::npos) return {};
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // An IPv6 literal keeps its brackets, so its inner colons are not taken for a port:
        // "[::1]:8080" gives "[::1]". A bracket that is never closed gives an empty host.
        return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
    }
    // With no colon, `find` returns npos and the whole authority is the host.
    return authority.substr(0, authority.find(':'));
}

} // namespace

const char* urlErrorName(URLError error) {
    switch (error) {
    case URLError::httpError:
        return "httpError";
    case URLError::noData:
        return "noData";
    case URLError::decodingError:
        return "decodingError";
    case URLError::authenticationError:
        return "authenticationError";
    case URLError::clientError:
        return "clientError";
    case URLError::serverError:
        return "serverError";
    case URLError::tooManyRequests:
        return "tooManyRequests";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

std::string ServerError::describe() const {
    // A non-empty message from the server's JSON body takes precedence over the locally built
    // reason.
    if (serverMessage && !serverMessage->empty()) return *serverMessage;
    return reason;
}

// The secure store and the preferences, shared with completions that may outlive a call.
struct ServerManager::Credentials {
    std::shared_ptr<SecureStore> secure;
    std::shared_ptr<KeyValueStore> preferences;

    // The six secure values are written in a single `update`, and the preferences are touched only
    // after it succeeds. The server address is stored with the token, so `tokenForBase` later
    // binds the token to that server. The verified flag is written as "1" or "0", which `user()`
    // reads back.
    Status store(const std::string& base, const data::JsonResponse& reply, const std::string& email) {
        Status stored = secure->update({
            {ServerKey::velmoraLiveToken, reply.token},
            {ServerKey::velmoraLiveUserId, reply.userId},
            {ServerKey::velmoraLiveUserName, reply.name},
            {ServerKey::velmoraLiveUserEmail, reply.email.value_or(email)},
            {ServerKey::velmoraLiveUserVerified, std::string(reply.verified.value_or(false) ? "1" : "0")},
            {ServerKey::velmoraLiveServerUrl, base},
        });
        if (!stored) return stored;
        if (reply.userVersion)
            preferences->setString(SettingsKey::velmoraLiveUserVersion, *reply.userVersion);
        preferences->setBool(SettingsKey::velmoraLiveTokenVerified, true);
        // Falls back to the address the user typed when the reply carries no email.
        preferences->setString(SettingsKey::velmoraLiveEmail, reply.email.value_or(email));
        return stored;
    }

    // The server address stays: the next sign-in goes where the last one went.
    Status forget() {
        Status removed = secure->update({{ServerKey::velmoraLiveToken, std::nullopt},
                                         {ServerKey::velmoraLiveUserId, std::nullopt},
                                         {ServerKey::velmoraLiveUserName, std::nullopt},
                                         {ServerKey::velmoraLiveUserEmail, std::nullopt},
                                         {ServerKey::velmoraLiveUserVerified, std::nullopt}});
        // The preferences are reset even when the secure removal failed; only the secure store's
        // status is returned.
        preferences->setBool(SettingsKey::velmoraLiveTokenVerified, false);
        preferences->removeObject(SettingsKey::velmoraLiveUserVersion);
        preferences->removeObject(SettingsKey::velmoraLiveUserImageName);
        return removed;
    }
};

// Each dependency left empty is replaced by a default instance, and notifications fall back to the
// shared center.
ServerManager::ServerManager(Dependencies d)
    : http_(d.http ? std::move(d.http) : std::make_shared<HttpClient>()),
      credentials_(std::make_shared<Credentials>(
          Credentials{d.secureStore ? std::move(d.secureStore) : std::make_shared<SecureStore>(),
                      d.preferences ? std::move(d.preferences) : std::make_shared<KeyValueStore>()})),
      notifications_(d.notifications ? std::move(d.notifications) : NotificationCenter::shared()),
      queue_("serialServerQueue", d.queueMode) {}

// Queued closures in `send` capture `this`, so the destructor waits for `queue_` before the
// members are destroyed.
ServerManager::~ServerManager() { queue_.waitUntilIdle(); }

ServerManager& ServerManager::shared() {
    // A function-local static, built once on the first call; C++ makes that initialisation
    // thread-safe.
    static ServerManager manager([] {
        Dependencies d;
        // Replies of shared tracks with all their points are the largest: a long track is a few MB.
        HttpClient::Limits limits;
        // 64 shifted left by 20 is 67,108,864 bytes, that is 64 MiB.
        limits.maxBytes = std::size_t{64} << 20;
        d.http = std::make_shared<HttpClient>(limits);
        d.secureStore = std::make_shared<SecureStore>(SecureStore::fileInHome(Home::shared()));
        d.preferences = UserDefaults::stores().local;
        d.notifications = NotificationCenter::shared();
        return d;
    }());
    return manager;
}

std::string ServerManager::baseUrl() const {
    {
        // Only the override is read under the lock; the secure store is read outside it.
        std::lock_guard lock(mutex_);
        if (overrideBase_) return *overrideBase_;
    }
    // A stored but empty address counts as none, so the default is used.
    if (auto stored = credentials_->secure->string(ServerKey::velmoraLiveServerUrl);
        stored && !stored->empty())
        return *stored;
    return kDefaultBaseUrl;
}

bool ServerManager::overrideBaseUrlString(const std::string& url) {
    std::size_t afterScheme = 0;
    bool secure = false;
    // `rfind` with position 0 tests for a prefix; the scheme decides where the authority starts
    // and whether plain HTTP rules apply.
    if (url.rfind("https://", 0) == 0) {
        afterScheme = 8;
        secure = true;
    } else if (url.rfind("http://", 0) == 0) {
        afterScheme = 7;
    } else {
        return false;
    }
    // Rejects spaces, control characters, DEL, a query and a fragment anywhere in the address, so
    // the base can be joined with a path by plain concatenation.
    if (std::any_of(url.begin(), url.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7f || c == '?' || c == '#'; }))
        return false;
    const std::string host = hostOf(url, afterScheme);
    if (host.empty() || (!secure && !isLoopbackHost(host))) return false;
    std::lock_guard lock(mutex_);
    overrideBase_ = url.back() == '/' ? url : url + "/";
    return true;
}

std::optional<std::string> ServerManager::tokenForBase(const std::string& base) const {
    // A single read of all secrets, so the token and the server address come from the same
    // snapshot.
    const auto secrets = credentials_->secure->all();
    if (!secrets) return std::nullopt;
    const auto token = secrets->find(ServerKey::velmoraLiveToken);
    const auto server = secrets->find(ServerKey::velmoraLiveServerUrl);
    if (token == secrets->end() || token->second.empty()) return std::nullopt;
    // The stored server must equal the base exactly. After an override to another server, requests
    // go out without the token and those that need one fail in `send`.
    if (server == secrets->end() || server->second != base) return std::nullopt;
    return token->second;
}

bool ServerManager::tokenValid() const { return tokenForBase(baseUrl()).has_value(); }

std::optional<ServerManager::LiveUser> ServerManager::user() const {
    const auto secrets = credentials_->secure->all();
    // A token key that is present counts as signed in, even when its value is empty. Fields that
    // are missing come back as empty strings.
    if (!secrets || !secrets->count(ServerKey::velmoraLiveToken)) return std::nullopt;
    auto text = [&](const char* key) {
        const auto it = secrets->find(key);
        return it == secrets->end() ? std::string() : it->second;
    };
    return LiveUser{text(ServerKey::velmoraLiveUserId), text(ServerKey::velmoraLiveUserName),
                    text(ServerKey::velmoraLiveUserEmail), text(ServerKey::velmoraLiveUserVerified) == "1"};
}

HttpRequest ServerManager::buildRequest(const std::string& method, const std::string& path,
                                        const std::optional<data::RequestParameters>& body) const {
    const std::string base = baseUrl();
    HttpRequest request;
    request.url = base + path;
    request.method = method;
    // A redirect is an answer of its own (httpError), never followed with the token.
    request.followRedirects = false;
    request.headers = {"Content-Type: application/json", "Accept: application/json"};
    // The Authorization header is added only when `tokenForBase` matches the base read just above,
    // so the URL and the token always agree.
    if (auto token = tokenForBase(base)) request.headers.push_back("Authorization: Bearer " + *token);
    if (body) request.body = data::encodeJson(*body);
    return request;
}

// Returns nothing without a token for the current base, because the event stream is only for a
// signed-in user. The method is left at the HttpRequest default.
std::optional<HttpRequest> ServerManager::eventStreamRequest() const {
    const std::string base = baseUrl();
    auto token = tokenForBase(base);
    if (!token) return std::nullopt;
    HttpRequest request;
    request.url = base + "api/events";
    request.followRedirects = false;
    request.headers = {"Accept: text/event-stream", "Authorization: Bearer " + *token};
    return request;
}

std::optional<ServerError> ServerManager::statusFailure(const HttpResponse& response) {
    // Cancellation and transport failures are checked before the status, since no status was
    // received in those cases; both are reported with status 0 and no URLError.
    if (response.cancelled) return ServerError{std::nullopt, 0, "the request was cancelled", {}};
    if (response.transportError) return ServerError{std::nullopt, 0, *response.transportError, {}};
    const long status = response.status;
    // Any 2xx or 304 is a success only if a body came with it; an empty body becomes noData with
    // the status kept.
    if ((status >= 200 && status <= 299) || status == 304) {
        if (response.body.empty())
            return ServerError{URLError::noData, status, "the server sent no data", {}};
        return std::nullopt;
    }
    ServerError error;
    error.status = status;
    // 429 is tested before the 4xx range, so it becomes tooManyRequests rather than clientError.
    // For example, 404 gives clientError, 503 gives serverError, and an unfollowed 302 gives
    // httpError.
    if (status == 429)
        error.error = URLError::tooManyRequests;
    else if (status >= 400 && status <= 499)
        error.error = URLError::clientError;
    else if (status >= 500 && status <= 599)
        error.error = URLError::serverError;
    else
        error.error = URLError::httpError;
    error.reason = "the server answered with status " + std::to_string(status);
    const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    // If the error body decodes as a JsonResponse, its message is kept, and `describe()` will
    // prefer it.
    if (auto reply = data::decodeJson<data::JsonResponse>(text)) error.serverMessage = reply->message;
    return error;
}

void ServerManager::send(std::string method, std::string path, std::optional<data::RequestParameters> body,
                         bool needsToken,
                         std::function<void(const HttpResponse&, const std::optional<ServerError>&)> handle) {
    // Runs on the serial queue, so requests go out in the order they were called and the base and
    // token are read at send time, not at call time.
    queue_.async([this, method = std::move(method), path = std::move(path), body = std::move(body),
                  needsToken, handle = std::move(handle)]() mutable {
        HttpRequest request = buildRequest(method, path, body);
        // Whether a token was attached is read back from the headers `buildRequest` produced.
        const bool hasToken = std::any_of(request.headers.begin(), request.headers.end(),
                                          [](const auto& h) { return h.rfind("Authorization:", 0) == 0; });
        // The completion receives an empty HttpResponse and an authenticationError, and no request
        // is sent.
        if (needsToken && !hasToken) {
            Log::debug("{} {}: not signed in to {}", method, path, baseUrl());
            // Answered here: there is no token for this server, so nothing is sent.
            handle(HttpResponse{}, ServerError{URLError::authenticationError,
                                               0,
                                               "not signed in to " + baseUrl() + " (velmora account login)",
                                               {}});
            return;
        }
        // Method and path only: bodies and headers hold passwords and tokens.
        Log::debug("URL {} {}{}", method, baseUrl(), path);
        // The completion passes no ServerError here; judging the status and body of the response
        // is left to `handle`.
        http_->send(std::move(request), [method, path, handle = std::move(handle)](HttpResponse&& response) {
            Log::debug("{} {} {}", method, path, response.status);
            handle(response, std::nullopt);
        });
    });
}

// The base is captured by the caller before the request is queued, so the token is stored with the
// server it was asked of. The closure holds `credentials_` rather than `this`.
ServerManager::ResponseCompletion ServerManager::storingCredentials(std::string base, std::string email,
                                                                    ResponseCompletion completion) {
    return [credentials = credentials_, base = std::move(base), email = std::move(email),
            completion = std::move(completion)](ServerResult<data::JsonResponse> result) {
        if (result.ok() && result.value().status == data::ResponseStatus::kSuccess) {
            // A success without a token is turned into a decodingError with status 200, and
            // nothing is stored.
            if (!result.value().token || result.value().token->empty()) {
                completion(ServerError{URLError::decodingError, 200, "the server sent no token", {}});
                return;
            }
            // If storing fails, the caller gets an error instead of the successful reply, so it
            // never believes it is signed in without a kept token.
            if (const Status stored = credentials->store(base, result.value(), email); !stored) {
                Log::error("cannot keep the credentials: {}", stored.error().describe());
                completion(ServerError{
                    std::nullopt, 200, "cannot keep the credentials: " + stored.error().describe(), {}});
                return;
            }
        }
        // Failures and replies that are not kSuccess pass through unchanged.
        completion(std::move(result));
    };
}

ServerManager::ResponseCompletion ServerManager::forgettingCredentials(ResponseCompletion completion,
                                                                       bool always) {
    // With `always` set, the credentials are forgotten whatever the server answered; otherwise
    // this happens only on a kSuccess reply. A failed removal is only logged, and the result still
    // reaches the completion.
    return [credentials = credentials_, always,
            completion = std::move(completion)](ServerResult<data::JsonResponse> result) {
        if (always || (result.ok() && result.value().status == data::ResponseStatus::kSuccess))
            if (const Status removed = credentials->forget(); !removed)
                Log::error("cannot remove the credentials: {}", removed.error().describe());
        completion(std::move(result));
    };
}

std::optional<std::string> ServerManager::signedInEmail() const {
    return credentials_->secure->string(ServerKey::velmoraLiveUserEmail);
}

void ServerManager::createAccount(const std::string& email, const std::string& userName,
                                  const std::string& password, ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = email;
    p.userName = userName;
    p.password = password;
    // No token is required, since the user is not signed in yet.
    request<data::JsonResponse>("POST", "api/users", p, false,
                                storingCredentials(baseUrl(), email, std::move(completion)));
}

void ServerManager::login(const std::string& email, const std::string& password,
                          ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = email;
    p.password = password;
    request<data::JsonResponse>("POST", "api/users/login", p, false,
                                storingCredentials(baseUrl(), email, std::move(completion)));
}

void ServerManager::logout(ResponseCompletion completion) {
    // `always` is true, so the local sign-in is cleared even if the request fails, including when
    // `send` answers with authenticationError.
    request<data::JsonResponse>("DELETE", "api/users/login", std::nullopt, true,
                                forgettingCredentials(std::move(completion), true));
}

void ServerManager::getUser(ResponseCompletion completion) {
    request<data::JsonResponse>(
        "GET", "api/users", std::nullopt, true,
        [credentials = credentials_, completion = std::move(completion)](auto result) {
            // The verified flag follows the server's word.
            if (result.ok() && result.value().verified)
                (void)credentials->secure->setBool(ServerKey::velmoraLiveUserVerified,
                                                   *result.value().verified);
            completion(std::move(result));
        });
}

void ServerManager::setupApnsDeviceToken(const std::string& deviceToken, ResponseCompletion completion) {
    {
        std::lock_guard lock(mutex_);
        // Kept under the mutex before the request is queued, whatever the server later answers.
        apnsToken_ = deviceToken;
    }
    data::RequestParameters p;
    p.deviceToken = deviceToken;
    request<data::JsonResponse>("PUT", "api/users", p, true, std::move(completion));
}

void ServerManager::updateImage(const std::string& imageString, ResponseCompletion completion) {
    data::RequestParameters p;
    p.image = imageString;
    request<data::JsonResponse>("PUT", "api/users", p, true, std::move(completion));
}

void ServerManager::updateUserName(const std::string& userName, ResponseCompletion completion) {
    data::RequestParameters p;
    p.username = userName;
    request<data::JsonResponse>(
        "PUT", "api/users", p, true,
        [credentials = credentials_, userName, completion = std::move(completion)](auto result) {
            // The stored name changes only after the server confirms with kSuccess.
            if (result.ok() && result.value().status == data::ResponseStatus::kSuccess)
                (void)credentials->secure->set(ServerKey::velmoraLiveUserName, userName);
            completion(std::move(result));
        });
}

void ServerManager::updateUserVersion(const std::string& userVersion, ResponseCompletion completion) {
    data::RequestParameters p;
    p.userVersion = userVersion;
    request<data::JsonResponse>("PUT", "api/users", p, true, std::move(completion));
}

void ServerManager::requestVerification(const std::string& email, ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = email;
    request<data::JsonResponse>("POST", "api/users/verify", p, false, std::move(completion));
}

void ServerManager::requestPasswordReset(const std::string& email, ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = email;
    request<data::JsonResponse>("PUT", "api/users/account", p, false, std::move(completion));
}

void ServerManager::resetPassword(const std::string& resetToken, const std::string& password,
                                  const std::string& email, ResponseCompletion completion) {
    data::RequestParameters p;
    p.token = resetToken;
    p.password = password;
    p.email = email;
    request<data::JsonResponse>("POST", "api/users/account", p, false, std::move(completion));
}

void ServerManager::deleteAccount(ResponseCompletion completion) {
    // Unlike logout, the credentials stay unless the server confirms the deletion.
    request<data::JsonResponse>("DELETE", "api/users", std::nullopt, true,
                                forgettingCredentials(std::move(completion), false));
}

void ServerManager::requestUserData(ResponseCompletion completion) {
    request<data::JsonResponse>("POST", "api/users/data", std::nullopt, true, std::move(completion));
}

void ServerManager::getFriends(Completion<data::FriendsJsonResponse> completion) {
    data::RequestParameters p;
    // The email comes from the secure store and is empty when no signed-in email is kept.
    p.email = signedInEmail();
    request<data::FriendsJsonResponse>("PUT", "api/users/friends", p, true, std::move(completion));
}

void ServerManager::getFriend(const std::string& friendID, Completion<data::FriendsJsonResponse> completion) {
    data::RequestParameters p;
    p.friendID = friendID;
    request<data::FriendsJsonResponse>("PUT", "api/users/friends", p, true, std::move(completion));
}

void ServerManager::acceptFriendRequest(const std::string& friendID, ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = signedInEmail();
    p.friendID = friendID;
    request<data::JsonResponse>("POST", "api/users/friends", p, true, std::move(completion));
}

void ServerManager::removeFriend(const std::string& friendID, ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = signedInEmail();
    p.friendID = friendID;
    request<data::JsonResponse>("DELETE", "api/users/friends", p, true, std::move(completion));
}

void ServerManager::declineFriendRequest(const std::string& friendID, ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = signedInEmail();
    p.friendID = friendID;
    request<data::JsonResponse>("DELETE", "api/users/friends/requests", p, true, std::move(completion));
}

void ServerManager::getFriendRequests(Completion<data::FriendRequestsJsonResponse> completion) {
    request<data::FriendRequestsJsonResponse>("GET", "api/users/friends/requests", std::nullopt, true,
                                              std::move(completion));
}

void ServerManager::sendFriendRequest(const std::string& friendRequestCode, ResponseCompletion completion) {
    data::RequestParameters p;
    p.email = signedInEmail();
    p.friendRequestCode = friendRequestCode;
    request<data::JsonResponse>("POST", "api/users/friends/requests", p, true, std::move(completion));
}

void ServerManager::updateLocationStatus(std::optional<bool> isTransmittingLocation,
                                         std::optional<bool> resetLocations,
                                         std::optional<bool> stopRecordingTrack,
                                         ResponseCompletion completion) {
    data::RequestParameters p;
    p.isTransmittingLocation = isTransmittingLocation;
    p.resetLocations = resetLocations;
    p.stopRecordingTrack = stopRecordingTrack;
    request<data::JsonResponse>("PUT", "api/locations/status", p, true, std::move(completion));
}

void ServerManager::uploadLocations(const std::string& jsonLocations, ResponseCompletion completion) {
    data::RequestParameters p;
    p.jsonLocations = jsonLocations;
    request<data::JsonResponse>("PUT", "api/locations", p, true, std::move(completion));
}

void ServerManager::getFriendLocations(const std::string& friendID, std::optional<std::string> syncMarker,
                                       std::optional<std::string> trackUniqueID,
                                       Completion<data::LocationsJsonResponse> completion) {
    data::RequestParameters p;
    p.friendID = friendID;
    p.syncMarker = std::move(syncMarker);
    p.trackUniqueID = std::move(trackUniqueID);
    request<data::LocationsJsonResponse>("POST", "api/locations", p, true, std::move(completion));
}

void ServerManager::uploadTracks(const std::string& jsonTracks, ResponseCompletion completion) {
    data::RequestParameters p;
    p.jsonTracks = jsonTracks;
    request<data::JsonResponse>("PUT", "api/tracks", p, true, std::move(completion));
}

void ServerManager::updateTracks(const std::string& jsonTracks, ResponseCompletion completion) {
    data::RequestParameters p;
    p.jsonTracks = jsonTracks;
    request<data::JsonResponse>("PUT", "api/tracks/update", p, true, std::move(completion));
}

void ServerManager::getUserTracks(Completion<data::JsonTracksResponse> completion) {
    request<data::JsonTracksResponse>("POST", "api/tracks/user", std::nullopt, true, std::move(completion));
}

void ServerManager::getSharedTracks(Completion<data::JsonTracksResponse> completion) {
    request<data::JsonTracksResponse>("POST", "api/tracks/shared", std::nullopt, true, std::move(completion));
}

void ServerManager::getTrack(const std::string& trackObjectID,
                             Completion<data::JsonTrackResponse> completion) {
    data::RequestParameters p;
    p.trackObjectID = trackObjectID;
    request<data::JsonTrackResponse>("POST", "api/tracks", p, true, std::move(completion));
}

void ServerManager::deleteTracks(const std::string& deleteItems, ResponseCompletion completion) {
    data::RequestParameters p;
    p.deleteItems = deleteItems;
    request<data::JsonResponse>("DELETE", "api/tracks", p, true, std::move(completion));
}

void ServerManager::getTrackStatus(ResponseCompletion completion) {
    request<data::JsonResponse>("POST", "api/users/tracks", std::nullopt, true, std::move(completion));
}

void ServerManager::receiveMessage(const std::string& message, const std::string& userID,
                                   const std::string& friendID) {
    const auto secrets = credentials_->secure->all();
    // When the secrets can be read and the message names a user, it must match the stored user ID.
    // A message with an empty userID, or one arriving while the store cannot be read, goes
    // through.
    if (secrets && !userID.empty()) {
        const auto own = secrets->find(ServerKey::velmoraLiveUserId);
        if (own == secrets->end() || own->second != userID) {
            Log::debug("push message {} for another user ignored", message);
            return;
        }
    }
    const bool forTracker = std::any_of(std::begin(kPushTypesForTracker), std::end(kPushTypesForTracker),
                                        [&](const char* type) { return message == type; });
    if (forTracker) {
        // Tracker messages are dropped when no delegate is set; they are never posted as
        // notifications.
        if (friendTrackingDelegate_) friendTrackingDelegate_->receiveMessage(message, userID, friendID);
        return;
    }
    const Value::Dictionary info{{"userID", Value(userID)}, {"friendID", Value(friendID)}};
    if (message == "newFriendRequest")
        notifications_->post(ServerNotification::newFriendRequest, info);
    else if (message == "friendAdded")
        notifications_->post(ServerNotification::friendAdded, info);
    else if (message == "friendDeleted")
        notifications_->post(ServerNotification::friendDeleted, info);
    else if (message == "accountVerified") {
        // The flag is stored before the notification is posted, so observers that read it see the
        // new value.
        if (const Status stored = credentials_->secure->setBool(ServerKey::velmoraLiveUserVerified, true);
            !stored)
            Log::error("cannot keep the verified flag: {}", stored.error().describe());
        notifications_->post(ServerNotification::accountVerified, info);
    } else
        Log::debug("unknown push message {}", message.substr(0, 64));
}

} // namespace velmora
