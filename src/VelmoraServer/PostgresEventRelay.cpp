#include "VelmoraServer/PostgresEventRelay.hpp"

#include "Platform/Log.hpp"

#include <nlohmann/json.hpp>

namespace velmora::server {
namespace {

// Ids are 24 hexadecimal digits; the bound leaves room and no more.
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxTypeBytes = 64;

bool fits(const std::optional<std::string>& text, std::size_t limit) {
    return !text || text->size() <= limit;
}

} // namespace

PostgresEventRelay::PostgresEventRelay(Database& database, EventHub& hub) : database_(database), hub_(hub) {
    hub_.setRelay([this](const std::vector<EventHub::Event>& events) { publish(events); });
}

PostgresEventRelay::~PostgresEventRelay() {
    // The listener's thread ends before the hub it delivers to goes.
    listener_.reset();
    hub_.setRelay(nullptr);
}

std::optional<std::string> PostgresEventRelay::encode(const EventHub::Event& event, std::uint64_t sequence) {
    const auto& m = event.message;
    if (event.userId.empty() || event.userId.size() > kMaxIdBytes || m.message.empty() ||
        m.message.size() > kMaxTypeBytes || !fits(m.userID, kMaxIdBytes) || !fits(m.friendID, kMaxIdBytes))
        return std::nullopt;
    std::string payload =
        nlohmann::json{{"to", event.userId}, {"n", sequence}, {"push", nlohmann::json(m)}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (payload.size() > kMaxPayloadBytes) return std::nullopt;
    return payload;
}

std::optional<EventHub::Event> PostgresEventRelay::decode(std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes) return std::nullopt;
    const auto document = nlohmann::json::parse(payload, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto to = document.find("to");
    const auto push = document.find("push");
    if (to == document.end() || !to->is_string() || push == document.end()) return std::nullopt;
    EventHub::Event event;
    event.userId = to->get<std::string>();
    try {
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
    if (listener_) return Status::success();
    PostgresListener::Callbacks callbacks;
    callbacks.payload = [this](std::string_view payload) {
        if (auto event = decode(payload))
            hub_.deliver(event->userId, event->message);
        else
            Log::warning("ignored a notification on {} that is not an event ({} bytes)", kChannel,
                         payload.size());
    };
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

void PostgresEventRelay::publish(const std::vector<EventHub::Event>& events) {
    std::vector<std::string> payloads;
    payloads.reserve(events.size());
    for (const auto& event : events) {
        if (auto payload = encode(event, ++sequence_))
            payloads.push_back(std::move(*payload));
        else
            Log::error("an event for {} is too large to publish; dropped",
                       event.userId.substr(0, kMaxIdBytes));
    }
    if (payloads.empty()) return;
    const Status status = database_.transaction([&](DatabaseSession& s) {
        for (const auto& payload : payloads)
            s.exec("SELECT pg_notify(?, ?)", {std::string(kChannel), payload});
    });
    // The change the event tells of is stored already; a device learns of it on its next poll.
    if (!status) Log::error("cannot publish {} events: {}", payloads.size(), status.error().describe());
}

} // namespace velmora::server
