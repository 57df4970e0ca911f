#pragma once

#include "Platform/Date.hpp"
#include "VelmoraData/JsonResponse.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::server {

// Push messages to the signed-in devices: every open event stream of a user receives every
// message published for that user, in the order published. A stream belongs to one session
// (token): it ends when that session ends. Thread-safe; write and end must not block.
//
// Alone, the hub hands what is published straight to this process's streams. Instances that
// share one database give it a relay: what is published goes through the database, and every
// instance's relay hands it back to its own hub with deliver(), the publishing one's included, so
// that a recipient sees one order whichever instances publish and hold the stream. Ended sessions
// go the same way, so that the streams other instances hold for them end at once.
class EventHub {
  public:
    using Id = std::uint64_t;
    struct Event {
        std::string userId;
        data::PushMessage message;
    };
    struct Relay {
        std::function<void(const std::vector<Event>&)> publish;
        // A user's sessions all ended / one session (by its token's hash) ended.
        std::function<void(const std::string& userId)> endUser;
        std::function<void(const std::string& tokenHash)> endSession;
    };
    struct Stream {
        std::string userId, tokenHash;
        // Writes server-sent event text to the stream's connection; end() closes it.
        std::function<void(const std::string&)> write;
        std::function<void()> end;
        // When the session was last found valid (the periodic check).
        Date checked;
    };

    // Absent (0) when the user already has `perUser` streams or everyone `total`.
    Id subscribe(Stream stream, std::size_t perUser, std::size_t total);
    // The stream's connection ended by itself.
    void unsubscribe(Id id);
    void publish(const std::string& userId, const data::PushMessage& message);
    // Several events at once (one trip to the database with a relay), in this order.
    void publish(const std::vector<Event>& events);
    // To this process's streams of the user.
    void deliver(const std::string& userId, const data::PushMessage& message);
    // Set before the server serves; none (empty functions) stays in-process.
    void setRelay(Relay relay) { relay_ = std::move(relay); }
    // Sessions ended: this process's streams of them end now, and through the relay every other
    // instance's.
    void endUser(const std::string& userId);
    void endSession(const std::string& tokenHash);
    // Ends this process's streams: of one user (deleted or disabled account, new password), of one
    // session (sign-out), one stream, or all.
    void closeUser(const std::string& userId);
    void closeSession(const std::string& tokenHash);
    void close(Id id);
    void closeAll();
    // The same text (a keep-alive comment) to every stream.
    void writeAll(const std::string& text) const;
    // The streams whose session was last checked before `before`, to check again.
    std::vector<std::pair<Id, std::string>> sessionsCheckedBefore(Date before) const;
    void markChecked(Id id, Date when);
    std::size_t subscriberCount(const std::string& userId) const;
    std::size_t size() const;

  private:
    void endLocked(std::map<Id, Stream>::iterator it);
    Relay relay_;
    mutable std::mutex mutex_;
    Id next_ = 1;
    std::map<Id, Stream> streams_;
    std::multimap<std::string, Id> byUser_;
};

} // namespace velmora::server
