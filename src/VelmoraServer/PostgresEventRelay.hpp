#pragma once

#include "VelmoraServer/Database.hpp"
#include "VelmoraServer/EventHub.hpp"
#include "VelmoraServer/PostgresListener.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server {

// Carries the published events of instances that share one PostgreSQL database: a publishing
// instance NOTIFYs them on one channel in one transaction, and every instance's listener hands
// them to its own hub in the order the database committed them. A notification holds the
// recipient, the message type and the friend's id, about 150 bytes, or the end of a session (a
// user id or a token's hash): the database takes payloads under 8000 bytes, and the relay refuses
// (and logs) any of more than kMaxPayloadBytes rather than cut it, on either side.
class PostgresEventRelay {
  public:
    static constexpr const char* kChannel = "velmora_events";
    static constexpr std::size_t kMaxPayloadBytes = 1024;

    // Installs itself as the hub's relay; publishing works from here on.
    PostgresEventRelay(Database& database, EventHub& hub);
    ~PostgresEventRelay();
    PostgresEventRelay(const PostgresEventRelay&) = delete;
    PostgresEventRelay& operator=(const PostgresEventRelay&) = delete;

    // Starts this instance's listener (before it serves). When the listener had to reconnect,
    // the events of the gap are lost: it ends this instance's streams then, so that devices
    // reconnect and fetch what changed, instead of waiting for an event that never comes.
    Status listen(const std::string& url);
    void publish(const std::vector<EventHub::Event>& events);
    // A user's sessions or one session ended: every instance ends its streams of them.
    void endUser(const std::string& userId);
    void endSession(const std::string& tokenHash);
    const PostgresListener* listener() const { return listener_.get(); }

    // The notification of one event (absent when it would exceed the bound), and back (absent
    // for anything that is not one of ours).
    static std::optional<std::string> encode(const EventHub::Event& event, std::uint64_t sequence);
    static std::optional<EventHub::Event> decode(std::string_view payload);

  private:
    void notify(const std::vector<std::string>& payloads);
    void received(std::string_view payload);

    Database& database_;
    EventHub& hub_;
    // Identical payloads in one transaction reach the listeners once: a sequence number keeps
    // two equal events apart.
    std::atomic<std::uint64_t> sequence_{0};
    std::unique_ptr<PostgresListener> listener_;
};

} // namespace velmora::server
