#pragma once

#include "VelmoraData/LocationsJsonResponse.hpp"
#include "VelmoraData/RequestParameters.hpp"
#include "VelmoraServer/Database.hpp"
#include "VelmoraServer/EventHub.hpp"
#include "VelmoraServer/Mailer.hpp"
#include "VelmoraServer/Reply.hpp"
#include "VelmoraServer/ServerConfig.hpp"

#include <string>

namespace velmora::server {

// Bounds of the texts a request may carry (bytes of UTF-8); longer ones are refused with 400.
inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMaxNameBytes = 100;
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMaxImageBytes = std::size_t{2} * 1024 * 1024;
inline constexpr std::size_t kMaxShortTextBytes = 256; // device token, app version, sync marker, codes
inline constexpr std::size_t kMaxIdBytes = 64;         // ids, friend codes, dates, track types
inline constexpr std::size_t kMaxTrackNameBytes = 256;
inline constexpr std::size_t kMaxNotesBytes = 10000;

// Whether every text of a request is within its bound (the JSON documents inside it are checked
// where they are read).
bool parametersWithinBounds(const data::RequestParameters& p);

// The signed-in user a request acts for: always the token's user, never a body's.
struct Caller {
    std::string userId, email;
};

// The endpoints of the account server, free of HTTP: parameters in, Reply out. Each operation
// runs in one database transaction; a storage failure is a 500 that names no secret.
class AccountService {
  public:
    AccountService(Database& database, const ServerConfig& config, EventHub& events, Mailer& mailer)
        : db_(database), config_(config), events_(events), mailer_(mailer) {}

    // Token check: the caller for a valid, unexpired token of an enabled account.
    std::optional<Caller> authenticate(const std::string& token);
    // Whether the session of this token hash is still valid (not signed out, expired or disabled).
    bool sessionActive(const std::string& tokenHash);

    // Accounts.
    Reply signUp(const data::RequestParameters& p);
    Reply signIn(const data::RequestParameters& p);
    Reply signOut(const Caller& caller, const std::string& token);
    Reply getUser(const Caller& caller);
    Reply updateUser(const Caller& caller, const data::RequestParameters& p);
    Reply requestVerification(const data::RequestParameters& p);
    Reply confirmVerification(const std::string& code);
    Reply requestPasswordReset(const data::RequestParameters& p);
    Reply resetPassword(const data::RequestParameters& p);
    Reply deleteUser(const Caller& caller);
    Reply dataRequest(const Caller& caller);

    // Friends.
    Reply friendList(const Caller& caller, const data::RequestParameters& p);
    Reply acceptFriend(const Caller& caller, const data::RequestParameters& p);
    Reply removeFriend(const Caller& caller, const data::RequestParameters& p);
    Reply declineRequest(const Caller& caller, const data::RequestParameters& p);
    Reply friendRequests(const Caller& caller);
    Reply sendRequest(const Caller& caller, const data::RequestParameters& p);
    Reply blockUser(const Caller& caller, const data::RequestParameters& p);
    Reply unblockUser(const Caller& caller, const data::RequestParameters& p);

    // Live positions.
    Reply locationStatus(const Caller& caller, const data::RequestParameters& p);
    Reply uploadLocations(const Caller& caller, const data::RequestParameters& p);
    Reply friendLocations(const Caller& caller, const data::RequestParameters& p);

    // Shared tracks.
    Reply uploadTracks(const Caller& caller, const data::RequestParameters& p, bool update);
    Reply userTracks(const Caller& caller);
    Reply sharedTracks(const Caller& caller);
    Reply track(const Caller& caller, const data::RequestParameters& p);
    Reply deleteTracks(const Caller& caller, const data::RequestParameters& p);
    Reply trackStatus(const Caller& caller);

    // Administration (the command line).
    Result<std::vector<std::pair<std::string, bool>>> listUsers(); // e-mail, disabled
    Status disableUser(const std::string& email, bool& found);
    // Lets a disabled account sign in again (its old sessions stay ended).
    Status enableUser(const std::string& email, bool& found);

    // The event stream's gate: the hub and whether this user may open one more stream.
    EventHub& events() { return events_; }

  private:
    std::int64_t nowMs() const;
    std::string issueToken(DatabaseSession& session, const std::string& userId);
    std::string issueCode(DatabaseSession& session, const std::string& userId, const std::string& kind,
                          double lifetimeSeconds);
    data::JsonResponse userRecord(DatabaseSession& session, const std::string& userId);
    bool areFriends(DatabaseSession& session, const std::string& a, const std::string& b);
    std::vector<std::string> friendsOf(DatabaseSession& session, const std::string& userId);
    void notifyFriends(const std::vector<std::string>& friends, const std::string& userId,
                       const char* message);
    void push(const std::string& to, const char* message, const std::string& friendId);
    Reply storageFailure(const Status& status);
    void sendMail(const std::string& to, const std::string& subject, const std::string& body);
    std::string verificationLink(const std::string& code) const;

    Database& db_;
    const ServerConfig& config_;
    EventHub& events_;
    Mailer& mailer_;
};

// Dates in replies, as the clients read them: "yyyy-MM-dd'T'HH:mm:ss+0000".
std::string formatReplyDate(std::int64_t millisecondsSince1970);
std::string normaliseEmail(std::string email);

} // namespace velmora::server
