/*
 * Carries the event hub's traffic between server instances over a PostgreSQL notification channel.
 * The constructor installs a relay in the hub, so events published locally and ends of users or
 * sessions become pg_notify payloads sent in one database transaction. `listen` starts a listener
 * whose payloads arrive at `received`, which delivers decoded events to local streams or closes
 * the streams of an ended user or session. When the listener resumes after a break, every local
 * stream is closed because it may have missed events. `encode` and `decode` apply the same size
 * and field checks, so a payload one instance publishes is accepted by the others.
 */
#include "VelmoraServer/PostgresEventRelay.hpp"

#include "Platform/Log.hpp"

#include <nlohmann/json.hpp>

namespace velmora::server {
namespace {

// Ids are 24 hexadecimal digits; the bound leaves room and no more.
constexpr std::size_t kMaxIdBytes = 64;
// The longest message type accepted.
constexpr std::size_t kMaxTypeBytes = 64;

// A field that is absent always fits.
bool fits(const std::optional<std::string>& text, std::size_t limit) {
    return !text || text->size() <= limit;
}

} // namespace

// The relay's functions capture `this`, so they must be removed from the hub before this object
// goes, which the destructor does.
PostgresEventRelay::PostgresEventRelay(Database& database, EventHub& hub) : database_(database), hub_(hub) {
    EventHub::Relay relay;
    relay.publish = [this](const std::vector<EventHub::Event>& events) { publish(events); };
    relay.endUser = [this](const std::string& userId) { endUser(userId); };
    relay.endSession = [this](const std::string& tokenHash) { endSession(tokenHash); };
    hub_.setRelay(std::move(relay));
}

PostgresEventRelay::~PostgresEventRelay() {
    // The listener's thread ends before the hub it delivers to goes.
    listener_.reset();
    hub_.setRelay({});
}

std::optional<std::string> PostgresEventRelay::encode(const EventHub::Event& event, std::uint64_t sequence) {
    const auto& m = event.message;
    if (event.userId.empty() || event.userId.size() > kMaxIdBytes || m.message.empty() ||
        m.message.size() > kMaxTypeBytes || !fits(m.userID, kMaxIdBytes) || !fits(m.friendID, kMaxIdBytes))
        return std::nullopt;
    // Compact JSON in which invalid UTF-8 is replaced rather than thrown on. The "n" sequence
    // travels with the payload, but `decode` does not read it.
    std::string payload =
        nlohmann::json{{"to", event.userId}, {"n", sequence}, {"push", nlohmann::json(m)}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (payload.size() > kMaxPayloadBytes) return std::nullopt;
    return payload;
}

std::optional<EventHub::Event> PostgresEventRelay::decode(std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes) return std::nullopt;
    // Parsing with exceptions off turns malformed text into a discarded value, which is rejected
    // below.
    const auto document = nlohmann::json::parse(payload, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto to = document.find("to");
    const auto push = document.find("push");
    if (to == document.end() || !to->is_string() || push == document.end()) return std::nullopt;
    EventHub::Event event;
    event.userId = to->get<std::string>();
    try {
        // A "push" of the wrong shape throws, and that payload is dropped.
        event.message = push->get<data::PushMessage>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    const auto& m = event.message;
    if (event.userId.empty() || event.userId.size() > kMaxIdBytes || m.message.empty() ||
        m.message.size() > kMaxTypeBytes || !fits(m.userID, kMaxIdBytes) || !fits(m.friendID, kMaxIdBytes))
        return std::nullopt;
    return event;
}

Status PostgresEventRelay::listen(const std::string& url) {
    // Once listening, further calls do nothing and succeed.
    if (listener_) return Status::success();
    PostgresListener::Callbacks callbacks;
    callbacks.payload = [this](std::string_view payload) { received(payload); };
    callbacks.resumed = [this] {
        const std::size_t streams = hub_.size();
        hub_.closeAll();
        if (streams > 0) Log::warning("ended {} event streams that may have missed events", streams);
    };
    auto started = PostgresListener::start(url, kChannel, std::move(callbacks));
    if (!started) return started.error();
    listener_ = std::move(started.value());
    return Status::success();
}

void PostgresEventRelay::received(std::string_view payload) {
    // An end notice has no "push", so `decode` rejects it and it is then tried here.
    if (auto event = decode(payload)) return hub_.deliver(event->userId, event->message);
    // A session's end: {"end": "user" or "session", "key": the user id or the token's hash}.
    if (payload.size() <= kMaxPayloadBytes) {
        const auto document = nlohmann::json::parse(payload, nullptr, false);
        if (document.is_object() && document.size() == 2 && document.contains("end") &&
            document.contains("key") && document["key"].is_string()) {
            const auto key = document["key"].get<std::string>();
            if (!key.empty() && key.size() <= kMaxIdBytes) {
                // Only "user" and "session" act. Any other value falls through to the warning
                // below.
                if (document["end"] == "user") return hub_.closeUser(key);
                if (document["end"] == "session") return hub_.closeSession(key);
            }
        }
    }
    Log::warning("ignored a notification on {} that is not an event ({} bytes)", kChannel, payload.size());
}

void PostgresEventRelay::endUser(const std::string& userId) {
    if (userId.empty() || userId.size() > kMaxIdBytes) return;
    notify({nlohmann::json{{"end", "user"}, {"key", userId}}.dump()});
}

void PostgresEventRelay::endSession(const std::string& tokenHash) {
    if (tokenHash.empty() || tokenHash.size() > kMaxIdBytes) return;
    notify({nlohmann::json{{"end", "session"}, {"key", tokenHash}}.dump()});
}

void PostgresEventRelay::publish(const std::vector<EventHub::Event>& events) {
    std::vector<std::string> payloads;
    payloads.reserve(events.size());
    for (const auto& event : events) {
        // The sequence advances even for a dropped event, which leaves a gap in the numbers.
        if (auto payload = encode(event, ++sequence_))
            payloads.push_back(std::move(*payload));
        else
            Log::error("an event for {} is too large to publish; dropped",
                       event.userId.substr(0, kMaxIdBytes));
    }
    // All payloads of one batch go out in a single transaction.
    notify(payloads);
}

void PostgresEventRelay::notify(const std::vector<std::string>& payloads) {
    // An empty batch opens no transaction.
    if (payloads.empty()) return;
    // PostgreSQL sends notifications issued in a transaction only when it commits, so a failed
    // batch reaches no instance.
    const Status status = database_.transaction([&](DatabaseSession& s) {
        for (const auto& payload : payloads)
            s.exec("SELECT pg_notify(?, ?)", {std::string(kChannel), payload});
    });
    // The change told of is stored already: a device learns of it on its next poll, and the
    // streams of an ended session end at their next check.
    if (!status) Log::error("cannot notify the instances: {}", status.error().describe());
}

} // namespace velmora::server
