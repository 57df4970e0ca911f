/*
 * Implements the account operations: sign-up, sign-in and sign-out, profile reads and updates,
 * e-mail verification, password reset, account deletion, the personal data export, and the
 * listing, disabling and enabling of accounts by e-mail. Each operation checks its parameters
 * first, then runs all its SQL in one db_ transaction (signIn uses two), copying results into
 * locals. Mail and events_ calls happen only after that transaction has returned success, so a
 * rolled-back change never sends mail or ends a stream. Tokens and one-time codes are stored only
 * as hashes; the plain value goes back once in the reply or in a mail. Every timestamp comes from
 * config_.clock through nowMs.
 */
#include "VelmoraServer/AccountService.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmora::server {
namespace {

// Minimum password length in bytes, checked by signUp and resetPassword together with the
// kMaxPasswordBytes upper bound.
constexpr std::size_t kMinPassword = 8;

// A loose shape check: non-empty, within kMaxEmailBytes, a first '@' that is not the first byte,
// at least one byte after it, and no whitespace. "a@b" passes; "@b", "a@" and "a b@c" fail;
// "a@b@c" passes, since only the first '@' is examined.
bool plausibleEmail(const std::string& email) {
    const auto at = email.find('@');
    return !email.empty() && email.size() <= kMaxEmailBytes && at != std::string::npos && at > 0 &&
           at + 1 < email.size() && std::none_of(email.begin(), email.end(), [](char c) {
               return std::isspace(static_cast<unsigned char>(c));
           });
}

// Percent-encodes every byte except ASCII letters, digits and "-_.~@" as '%' plus two uppercase
// hex digits. A space (0x20) becomes "%20" and '+' (0x2B) becomes "%2B"; '@' stays literal.
// requestPasswordReset uses it to put the e-mail address into its link.
std::string urlEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char byte : text) {
        // Going through unsigned char keeps isalnum defined for bytes above 127 and makes the
        // shifts below yield indexes 0 to 15.
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '@') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first, then the low four, so 0x2B gives '2' then 'B'.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

// Converts milliseconds since 1970 to seconds for DateFormat (1500 ms becomes 1.5 s). When the
// text ends in a 'Z' designator, it is replaced with the numeric offset "+0000".
std::string formatReplyDate(std::int64_t ms) {
    std::string text = DateFormat::iso8601(Date::fromTimeIntervalSince1970(static_cast<double>(ms) / 1000.0));
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+0000");
    return text;
}

// True when every present field fits its byte limit; absent fields always pass. Only lengths are
// checked here, not content.
bool parametersWithinBounds(const data::RequestParameters& p) {
    const auto within = [](const std::optional<std::string>& text, std::size_t limit) {
        return !text || text->size() <= limit;
    };
    return within(p.email, kMaxEmailBytes) && within(p.password, kMaxPasswordBytes) &&
           within(p.userName, kMaxNameBytes) && within(p.username, kMaxNameBytes) &&
           within(p.account, kMaxShortTextBytes) && within(p.token, kMaxShortTextBytes) &&
           within(p.image, kMaxImageBytes) && within(p.deviceToken, kMaxShortTextBytes) &&
           within(p.userVersion, kMaxShortTextBytes) && within(p.friendID, kMaxIdBytes) &&
           within(p.friendRequestCode, kMaxIdBytes) && within(p.syncMarker, kMaxShortTextBytes) &&
           within(p.trackUniqueID, kMaxIdBytes) && within(p.trackObjectID, kMaxIdBytes);
}

// Lowercases byte by byte with std::tolower, so under the default C locale only A to Z change.
// Every lookup and insert by e-mail goes through it, so stored and queried forms always agree.
std::string normaliseEmail(std::string email) {
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return email;
}

// Seconds from the configured clock, times 1000, rounded to the nearest millisecond; 1.2345 s
// gives 1234.5, which llround rounds away from zero to 1235.
std::int64_t AccountService::nowMs() const {
    return static_cast<std::int64_t>(std::llround(config_.clock->now().timeIntervalSince1970() * 1000.0));
}

// The full error is logged on the server; the client gets only a generic 500.
Reply AccountService::storageFailure(const Status& status) {
    Log::error("account server storage failure: {}", status.error().describe());
    return Reply::error(500, "Server error");
}

// Publishes one push event addressed to `to`. An empty friendId means the message carries no
// friend field.
void AccountService::push(const std::string& to, const char* message, const std::string& friendId) {
    data::PushMessage push{message, to,
                           friendId.empty() ? std::nullopt : std::optional<std::string>(friendId)};
    events_.publish(to, push);
}

// Builds one event per friend, each addressed to that friend and carrying userId as the friend
// field, and publishes them all in one call.
void AccountService::notifyFriends(const std::vector<std::string>& friends, const std::string& userId,
                                   const char* message) {
    std::vector<EventHub::Event> events;
    events.reserve(friends.size());
    for (const auto& f : friends)
        events.push_back({f, data::PushMessage{message, f, userId}});
    events_.publish(events);
}

void AccountService::sendMail(const std::string& to, const std::string& subject, const std::string& body) {
    // The Message-ID's domain is the sender's, as mail servers expect.
    const auto at = config_.mailFrom.rfind('@');
    // rfind takes the last '@', so the domain is everything after it; a mailFrom without '@' falls
    // back to "localhost".
    const std::string domain = at == std::string::npos ? "localhost" : config_.mailFrom.substr(at + 1);
    // A send failure is only logged; the caller's reply stays a success, so a lost mail can only
    // be recovered by asking again.
    const Status status = mailer_.send(
        {to, subject, body, config_.clock->now(), "<" + Secrets::randomHex(16) + "@" + domain + ">"});
    // The message holds a code: only the failure is logged, never the text.
    if (!status) Log::error("cannot send mail: {}", status.error().describe());
}

// Removes every trailing '/' from publicUrl so the path is never joined with a double slash,
// whether the URL ends in one slash, two, or none.
std::string AccountService::verificationLink(const std::string& code) const {
    std::string base = config_.publicUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/api/users/verify?code=" + code;
}

// Creates a token, stores only its hash with an expiry tokenLifetimeSeconds from now, and returns
// the plain token once. It uses the caller's session, so the row commits or rolls back with the
// rest of that transaction.
std::string AccountService::issueToken(DatabaseSession& session, const std::string& userId) {
    std::string token = Secrets::newToken();
    const auto expires = nowMs() + static_cast<std::int64_t>(config_.tokenLifetimeSeconds * 1000.0);
    session.exec("INSERT INTO tokens (hash, user_id, expires_ms, created_ms) VALUES (?, ?, ?, ?)",
                 {Secrets::hashToken(token), userId, toSql(expires), toSql(nowMs())});
    return token;
}

// Deletes the user's earlier codes of the same kind before inserting the new hash, so at most one
// code per user and kind exists; a second verification request makes the first link stop working.
std::string AccountService::issueCode(DatabaseSession& session, const std::string& userId,
                                      const std::string& kind, double lifetimeSeconds) {
    std::string code = Secrets::randomHex(32);
    session.exec("DELETE FROM user_codes WHERE user_id = ? AND kind = ?", {userId, kind});
    session.exec("INSERT INTO user_codes (hash, user_id, kind, expires_ms) VALUES (?, ?, ?, ?)",
                 {Secrets::hashToken(code), userId, kind,
                  toSql(nowMs() + static_cast<std::int64_t>(lifetimeSeconds * 1000.0))});
    return code;
}

// Reads the columns by position, so their order must match the SELECT list. An unknown id returns
// a default record whose status is not set to success.
data::JsonResponse AccountService::userRecord(DatabaseSession& session, const std::string& userId) {
    data::JsonResponse r;
    const auto row = session.queryRow(
        "SELECT email, user_name, verified, user_version, image, friend_code FROM users WHERE id = ?",
        {userId});
    if (!row) return r;
    r.status = data::ResponseStatus::kSuccess;
    r.userId = userId;
    r.email = (*row)[0];
    r.name = (*row)[1];
    r.verified = integerOf((*row)[2]) != 0;
    r.userVersion = (*row)[3];
    r.imageString = (*row)[4];
    // The code friends type to send a request; the reply has no field of its own for it.
    r.json = nlohmann::json{{"friendRequestCode", textOf((*row)[5])}}.dump();
    return r;
}

// A token that is not exactly 64 characters is rejected without a query. Otherwise it is valid
// while its hash exists, has not expired and its user is not disabled. A database failure is
// logged and treated as no caller, so the request is refused.
std::optional<Caller> AccountService::authenticate(const std::string& token) {
    if (token.size() != 64) return std::nullopt;
    std::optional<Caller> caller;
    const Status status = db_.read([&](DatabaseSession& s) {
        const auto row = s.queryRow("SELECT u.id, u.email FROM tokens t JOIN users u ON u.id = t.user_id"
                                    " WHERE t.hash = ? AND t.expires_ms > ? AND u.disabled = 0",
                                    {Secrets::hashToken(token), toSql(nowMs())});
        if (row) caller = Caller{textOf((*row)[0]), textOf((*row)[1])};
    });
    if (!status) Log::error("token check failed: {}", status.error().describe());
    return caller;
}

// Same test as authenticate, but by the stored hash. It starts true and stays true when the read
// fails, so a database outage keeps streams open instead of closing them all.
bool AccountService::sessionActive(const std::string& tokenHash) {
    bool active = true; // a failing database ends no stream
    const Status status = db_.read([&](DatabaseSession& s) {
        active = s.queryRow("SELECT 1 FROM tokens t JOIN users u ON u.id = t.user_id"
                            " WHERE t.hash = ? AND t.expires_ms > ? AND u.disabled = 0",
                            {tokenHash, toSql(nowMs())})
                     .has_value();
    });
    if (!status) Log::error("session check failed: {}", status.error().describe());
    return active;
}

// The password is hashed before the transaction, keeping that slow step outside it. The e-mail
// uniqueness check, the insert, the token, the verification code and the record all commit
// together; the mail goes out only after the commit.
Reply AccountService::signUp(const data::RequestParameters& p) {
    if (!config_.allowSignup) return Reply::error(403, "Sign-up is closed");
    if (!p.email || !p.password || !p.userName) return Reply::invalid();
    const std::string email = normaliseEmail(*p.email);
    if (!plausibleEmail(email) || p.userName->empty() || p.userName->size() > kMaxNameBytes ||
        p.password->size() < kMinPassword || p.password->size() > kMaxPasswordBytes)
        return Reply::invalid();
    const auto hash = Secrets::hashPassword(*p.password, config_.passwordCost);
    if (!hash) return Reply::error(500, "Server error");
    bool taken = false;
    std::string userId, token, code;
    data::JsonResponse record;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // The existence check runs in the same transaction as the insert. A duplicate sets `taken`
        // and writes nothing, which becomes a 409 after the commit.
        if (s.queryRow("SELECT 1 FROM users WHERE email = ?", {email})) {
            taken = true;
            return;
        }
        userId = Secrets::newObjectId();
        std::string friendCode;
        // Draws new friend codes until one is unused by any account.
        do {
            friendCode = Secrets::newFriendCode();
        } while (s.queryRow("SELECT 1 FROM users WHERE friend_code = ?", {friendCode}));
        s.exec("INSERT INTO users (id, email, user_name, password_hash, friend_code, created_ms)"
               " VALUES (?, ?, ?, ?, ?, ?)",
               {userId, email, *p.userName, *hash, friendCode, toSql(nowMs())});
        token = issueToken(s, userId);
        code = issueCode(s, userId, "verify", config_.verifyCodeLifetimeSeconds);
        record = userRecord(s, userId);
    });
    if (!status) return storageFailure(status);
    if (taken) return Reply::error(409, "Email already in use");
    Log::info("account created: {}", userId);
    sendMail(email, "Verify your Velmora Live account",
             "Hello " + *p.userName + ",\n\nopen this link to verify your e-mail address:\n" +
                 verificationLink(code) +
                 "\n\nThe link opens the app at velmora://velmoralive/accountVerified.\n");
    // userRecord has no token, so the plain token from issueToken is added here.
    record.token = token;
    return Reply::success(record);
}

// The user is looked up in one transaction and the token is issued in a second, so no transaction
// stays open during the password hash.
Reply AccountService::signIn(const data::RequestParameters& p) {
    if (!p.email || !p.password) return Reply::invalid();
    const std::string email = normaliseEmail(*p.email);
    std::optional<SqlRow> row;
    Status status = db_.transaction([&](DatabaseSession& s) {
        row = s.queryRow("SELECT id, password_hash, disabled FROM users WHERE email = ?", {email});
    });
    if (!status) return storageFailure(status);
    // The hash runs outside any transaction (it takes tens of milliseconds by design), and for an
    // unknown address too, so the answer's timing does not tell which addresses have accounts.
    static const std::string kDummyHash =
        Secrets::hashPassword("not a password", config_.passwordCost).value_or(std::string{});
    // verifyPassword runs before `&& row`, so the hash cost is paid even when no account matches.
    // If row is present and the hash matches, row is true.
    const bool matches = Secrets::verifyPassword(*p.password, row ? textOf((*row)[1]) : kDummyHash) && row;
    if (!matches) return Reply::error(401, "Invalid email or password");
    // The disabled flag is checked only after a correct password, so a wrong password on a
    // disabled account still gets 401.
    if (integerOf((*row)[2]) != 0) return Reply::error(403, "Account disabled");
    const std::string userId = textOf((*row)[0]);
    data::JsonResponse record;
    std::string token;
    status = db_.transaction([&](DatabaseSession& s) {
        token = issueToken(s, userId);
        record = userRecord(s, userId);
    });
    if (!status) return storageFailure(status);
    record.token = token;
    return Reply::success(record);
}

// Deleting a token that no longer exists still succeeds. endSession receives the hash, the same
// form sessionActive checks.
Reply AccountService::signOut(const Caller&, const std::string& token) {
    const Status status = db_.transaction([&](DatabaseSession& s) {
        s.exec("DELETE FROM tokens WHERE hash = ?", {Secrets::hashToken(token)});
    });
    if (!status) return storageFailure(status);
    events_.endSession(Secrets::hashToken(token));
    return Reply::success();
}

Reply AccountService::getUser(const Caller& caller) {
    data::JsonResponse record;
    const Status status = db_.transaction([&](DatabaseSession& s) { record = userRecord(s, caller.userId); });
    if (!status) return storageFailure(status);
    return Reply::success(record);
}

Reply AccountService::updateUser(const Caller& caller, const data::RequestParameters& p) {
    // When both are given, `username` wins over `userName`.
    const auto& name = p.username ? p.username : p.userName;
    if (name && (name->empty() || name->size() > kMaxNameBytes)) return Reply::invalid();
    if (p.image && p.image->size() > kMaxImageBytes) return Reply::invalid();
    if ((p.deviceToken && p.deviceToken->size() > kMaxShortTextBytes) ||
        (p.userVersion && p.userVersion->size() > kMaxShortTextBytes))
        return Reply::invalid();
    // Every field is validated before anything is written, and at least one field must be present.
    // The UPDATEs share one transaction, so they all apply or none do.
    if (!name && !p.image && !p.deviceToken && !p.userVersion) return Reply::invalid();
    data::JsonResponse record;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        if (name) s.exec("UPDATE users SET user_name = ? WHERE id = ?", {*name, caller.userId});
        if (p.image) s.exec("UPDATE users SET image = ? WHERE id = ?", {*p.image, caller.userId});
        if (p.deviceToken)
            s.exec("UPDATE users SET device_token = ? WHERE id = ?", {*p.deviceToken, caller.userId});
        if (p.userVersion)
            s.exec("UPDATE users SET user_version = ? WHERE id = ?", {*p.userVersion, caller.userId});
        record = userRecord(s, caller.userId);
    });
    if (!status) return storageFailure(status);
    return Reply::success(record);
}

// Disabled accounts count as unknown. An already verified account gets a success without mail,
// because code stays empty.
Reply AccountService::requestVerification(const data::RequestParameters& p) {
    if (!p.email) return Reply::invalid();
    const std::string email = normaliseEmail(*p.email);
    std::optional<SqlRow> row;
    std::string code;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        row =
            s.queryRow("SELECT id, user_name, verified FROM users WHERE email = ? AND disabled = 0", {email});
        if (row && integerOf((*row)[2]) == 0)
            code = issueCode(s, textOf((*row)[0]), "verify", config_.verifyCodeLifetimeSeconds);
    });
    if (!status) return storageFailure(status);
    // An unknown address still gets HTTP 200, with kEmailNotFound as the message.
    if (!row) return Reply::error(200, data::ResponseMessage::kEmailNotFound);
    if (!code.empty())
        sendMail(email, "Verify your Velmora Live account",
                 "Hello " + textOf((*row)[1]) + ",\n\nopen this link to verify your e-mail address:\n" +
                     verificationLink(code) + "\n");
    return Reply::success();
}

// A valid, unexpired code marks the user verified and deletes all their verify codes, so the link
// works only once.
Reply AccountService::confirmVerification(const std::string& code) {
    std::string userId;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const auto row =
            s.queryRow("SELECT user_id FROM user_codes WHERE hash = ? AND kind = 'verify' AND expires_ms > ?",
                       {Secrets::hashToken(code), toSql(nowMs())});
        if (!row) return;
        userId = textOf((*row)[0]);
        s.exec("UPDATE users SET verified = 1 WHERE id = ?", {userId});
        s.exec("DELETE FROM user_codes WHERE user_id = ? AND kind = 'verify'", {userId});
    });
    if (!status) return storageFailure(status);
    if (userId.empty()) return Reply::error(400, "Invalid or expired verification link");
    push(userId, "accountVerified", {});
    Reply reply = Reply::success();
    // The success reply becomes a 302 redirect to the app's URL scheme.
    reply.status = 302;
    reply.location = "velmora://velmoralive/accountVerified";
    return reply;
}

// The link passes the URL-encoded address as `email` and the plain code as `account`;
// resetPassword expects that code back as `token`. The code expires after
// resetCodeLifetimeSeconds.
Reply AccountService::requestPasswordReset(const data::RequestParameters& p) {
    if (!p.email) return Reply::invalid();
    const std::string email = normaliseEmail(*p.email);
    std::string code;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const auto row = s.queryRow("SELECT id FROM users WHERE email = ? AND disabled = 0", {email});
        if (row) code = issueCode(s, textOf((*row)[0]), "reset", config_.resetCodeLifetimeSeconds);
    });
    if (!status) return storageFailure(status);
    if (code.empty()) return Reply::error(200, data::ResponseMessage::kEmailNotFound);
    sendMail(email, "Reset your Velmora Live password",
             "Open this link on your device to choose a new password:\n"
             "velmora://velmoralive/account?email=" +
                 urlEncode(email) + "&account=" + code + "\n\nThe link works for one hour.\n");
    return Reply::success();
}

// The code must belong to the account with the given e-mail, so a valid code for another user is
// refused. The new hash is computed before the transaction.
Reply AccountService::resetPassword(const data::RequestParameters& p) {
    if (!p.email || !p.token || !p.password || p.password->size() < kMinPassword ||
        p.password->size() > kMaxPasswordBytes)
        return Reply::invalid();
    const std::string email = normaliseEmail(*p.email);
    const auto hash = Secrets::hashPassword(*p.password, config_.passwordCost);
    if (!hash) return Reply::error(500, "Server error");
    std::string userId;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const auto row =
            s.queryRow("SELECT c.user_id FROM user_codes c JOIN users u ON u.id = c.user_id"
                       " WHERE c.hash = ? AND c.kind = 'reset' AND c.expires_ms > ? AND u.email = ?",
                       {Secrets::hashToken(*p.token), toSql(nowMs()), email});
        if (!row) return;
        userId = textOf((*row)[0]);
        s.exec("UPDATE users SET password_hash = ? WHERE id = ?", {*hash, userId});
        s.exec("DELETE FROM user_codes WHERE user_id = ? AND kind = 'reset'", {userId});
        // A new password ends every session: whoever knew the old one is signed out.
        s.exec("DELETE FROM tokens WHERE user_id = ?", {userId});
    });
    if (!status) return storageFailure(status);
    if (userId.empty()) return Reply::error(403, "Invalid or expired reset code");
    // Closes this user's event streams in every session, matching the token deletion done in the
    // transaction.
    events_.endUser(userId);
    return Reply::success();
}

// The friend list is read before the friendships are deleted, so those friends can still be told
// after the commit.
Reply AccountService::deleteUser(const Caller& caller) {
    std::vector<std::string> friends;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        friends = friendsOf(s, caller.userId);
        // Children first: not every SQLite build enforces ON DELETE CASCADE with the pragma off.
        s.exec("DELETE FROM track_points WHERE track_id IN (SELECT id FROM tracks WHERE user_id = ?)",
               {caller.userId});
        s.exec("DELETE FROM tracks WHERE user_id = ?", {caller.userId});
        s.exec("DELETE FROM positions WHERE user_id = ?", {caller.userId});
        s.exec("DELETE FROM friendships WHERE user_id = ? OR friend_id = ?", {caller.userId, caller.userId});
        s.exec("DELETE FROM user_codes WHERE user_id = ?", {caller.userId});
        s.exec("DELETE FROM tokens WHERE user_id = ?", {caller.userId});
        s.exec("DELETE FROM users WHERE id = ?", {caller.userId});
    });
    if (!status) return storageFailure(status);
    // Friends are notified only after the deletion committed.
    notifyFriends(friends, caller.userId, "friendDeleted");
    events_.endUser(caller.userId);
    Log::info("account deleted: {}", caller.userId);
    return Reply::success();
}

// Builds a JSON export of the caller's data: profile, friends ordered by creation, positions by
// seq, and tracks by creation. Missing coordinates become 0; the cloud store appears only as
// counts.
Reply AccountService::dataRequest(const Caller& caller) {
    nlohmann::json document;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const auto user = userRecord(s, caller.userId);
        document["user"] = {{"id", caller.userId},
                            {"email", user.email.value_or("")},
                            {"userName", user.name.value_or("")},
                            {"verified", user.verified.value_or(false)}};
        auto& friends = document["friends"] = nlohmann::json::array();
        for (const auto& r :
             s.query("SELECT f.friend_id, f.state, u.user_name FROM friendships f JOIN users u"
                     " ON u.id = f.friend_id WHERE f.user_id = ? ORDER BY f.created_ms",
                     {caller.userId}))
            friends.push_back(
                {{"friendID", textOf(r[0])}, {"state", textOf(r[1])}, {"userName", textOf(r[2])}});
        auto& positions = document["positions"] = nlohmann::json::array();
        for (const auto& r : s.query("SELECT date_ms, latitude, longitude, altitude, track_id FROM positions"
                                     " WHERE user_id = ? ORDER BY seq",
                                     {caller.userId}))
            positions.push_back({{"date", formatReplyDate(integerOf(r[0]))},
                                 {"latitude", doubleOf(r[1]).value_or(0)},
                                 {"longitude", doubleOf(r[2]).value_or(0)},
                                 {"altitude", doubleOf(r[3]).value_or(0)},
                                 {"trackUniqueID", textOf(r[4])}});
        auto& tracks = document["tracks"] = nlohmann::json::array();
        for (const auto& r : s.query(
                 "SELECT id, unique_id, name, visibility FROM tracks WHERE user_id = ? ORDER BY created_ms",
                 {caller.userId}))
            tracks.push_back({{"id", textOf(r[0])},
                              {"uniqueID", textOf(r[1])},
                              {"name", textOf(r[2])},
                              {"readVisibility", integerOf(r[3])}});
        // The cloud store by its counts: its contents (up to the quota) come from its own API.
        const auto count = [&](const char* sql) {
            // Each query returns one row with one number; no row counts as 0.
            const auto row = s.queryRow(sql, {caller.userId});
            return row ? integerOf((*row)[0]) : 0;
        };
        document["cloud"] = {
            {"zones", count("SELECT COUNT(*) FROM cloud_zones WHERE user_id = ? AND deleted = 0")},
            {"records", count("SELECT COUNT(*) FROM cloud_records WHERE user_id = ? AND deleted = 0")},
            {"assets", count("SELECT COUNT(*) FROM cloud_assets WHERE user_id = ?")},
            {"subscriptions", count("SELECT COUNT(*) FROM cloud_subscriptions WHERE user_id = ?")},
            {"values", count("SELECT COUNT(*) FROM cloud_values WHERE user_id = ? AND value IS NOT NULL")},
            {"bytes", count("SELECT COALESCE(SUM(used_bytes), 0) FROM cloud_databases WHERE user_id = ?")}};
    });
    if (!status) return storageFailure(status);
    data::JsonResponse response;
    response.json = document.dump();
    return Reply::success(response);
}

// Returns every account's e-mail and disabled flag, sorted by e-mail; a storage error comes back
// as the error instead of a list.
Result<std::vector<std::pair<std::string, bool>>> AccountService::listUsers() {
    std::vector<std::pair<std::string, bool>> users;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        for (const auto& r : s.query("SELECT email, disabled FROM users ORDER BY email"))
            users.emplace_back(textOf(r[0]), integerOf(r[1]) != 0);
    });
    if (!status) return status.error();
    return users;
}

// `found` tells whether the e-mail matched an account. Disabling also deletes every token, and the
// streams are ended only when the transaction succeeded and an account was found.
Status AccountService::disableUser(const std::string& email, bool& found) {
    std::string userId;
    Status status = db_.transaction([&](DatabaseSession& s) {
        const auto row = s.queryRow("SELECT id FROM users WHERE email = ?", {normaliseEmail(email)});
        found = row.has_value();
        if (!row) return;
        userId = textOf((*row)[0]);
        s.exec("UPDATE users SET disabled = 1 WHERE id = ?", {userId});
        s.exec("DELETE FROM tokens WHERE user_id = ?", {userId});
    });
    if (status && !userId.empty()) events_.endUser(userId);
    return status;
}

// Clears only the flag. The tokens deleted by disableUser are not restored, so the user must sign
// in again.
Status AccountService::enableUser(const std::string& email, bool& found) {
    return db_.transaction([&](DatabaseSession& s) {
        const auto row = s.queryRow("SELECT id FROM users WHERE email = ?", {normaliseEmail(email)});
        found = row.has_value();
        if (row) s.exec("UPDATE users SET disabled = 0 WHERE id = ?", {textOf((*row)[0])});
    });
}

} // namespace velmora::server
