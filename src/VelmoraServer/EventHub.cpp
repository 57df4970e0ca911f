/*
 * Keeps the open event streams by id, with an index from user to ids, both under one mutex.
 * Published messages go either to the relay or straight to deliver. Every ending of a stream goes
 * through endLocked, which removes the stream's index entry, calls its end callback and drops it.
 * write and end callbacks run while the mutex is held.
 */
#include "VelmoraServer/EventHub.hpp"

namespace velmora::server {

EventHub::Id EventHub::subscribe(Stream stream, std::size_t perUser, std::size_t total) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, so the 0 returned when full never names a stream.
    if (streams_.size() >= total || byUser_.count(stream.userId) >= perUser) return 0;
    const Id id = next_++;
    byUser_.emplace(stream.userId, id);
    streams_.emplace(id, std::move(stream));
    return id;
}

void EventHub::endLocked(std::map<Id, Stream>::iterator it) {
    // A user may hold several streams, so only the index entry with this stream's id is erased.
    auto [first, last] = byUser_.equal_range(it->second.userId);
    for (auto user = first; user != last; ++user)
        if (user->second == it->first) {
            byUser_.erase(user);
            break;
        }
    // end is called before the stream is erased, while the lock is still held.
    if (it->second.end) it->second.end();
    streams_.erase(it);
}

void EventHub::unsubscribe(Id id) {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(id);
    if (it == streams_.end()) return;
    // Clearing end keeps endLocked from closing a connection that has already gone.
    it->second.end = nullptr; // the connection is gone already
    endLocked(it);
}

void EventHub::publish(const std::string& userId, const data::PushMessage& message) {
    publish(std::vector<Event>{{userId, message}});
}

void EventHub::publish(const std::vector<Event>& events) {
    if (events.empty()) return;
    // With a relay, nothing is delivered here directly. The relay hands events back through
    // deliver, to this process as well.
    if (relay_.publish) return relay_.publish(events);
    for (const auto& event : events)
        deliver(event.userId, event.message);
}

void EventHub::deliver(const std::string& userId, const data::PushMessage& message) {
    // The message is formatted once as a server-sent event, before the lock is taken.
    const std::string text = "data: " + data::encodeJson(message) + "\n\n";
    std::lock_guard lock(mutex_);
    auto [first, last] = byUser_.equal_range(userId);
    for (auto it = first; it != last; ++it)
        streams_.at(it->second).write(text);
}

void EventHub::endUser(const std::string& userId) {
    // Local streams end first; the relay then carries the ending to other instances.
    closeUser(userId);
    if (relay_.endUser) relay_.endUser(userId);
}

void EventHub::endSession(const std::string& tokenHash) {
    closeSession(tokenHash);
    if (relay_.endSession) relay_.endSession(tokenHash);
}

void EventHub::closeUser(const std::string& userId) {
    std::lock_guard lock(mutex_);
    // Ids are collected first because endLocked erases byUser_ entries inside the range being
    // walked.
    std::vector<Id> ids;
    auto [first, last] = byUser_.equal_range(userId);
    for (auto it = first; it != last; ++it)
        ids.push_back(it->second);
    for (const Id id : ids)
        endLocked(streams_.find(id));
}

void EventHub::closeSession(const std::string& tokenHash) {
    std::lock_guard lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        // The next iterator is taken before endLocked erases the current one.
        const auto next = std::next(it);
        if (it->second.tokenHash == tokenHash) endLocked(it);
        it = next;
    }
}

void EventHub::close(Id id) {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(id);
    if (it != streams_.end()) endLocked(it);
}

void EventHub::closeAll() {
    std::lock_guard lock(mutex_);
    while (!streams_.empty())
        endLocked(streams_.begin());
}

void EventHub::writeAll(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, stream] : streams_)
        stream.write(text);
}

std::vector<std::pair<EventHub::Id, std::string>> EventHub::sessionsCheckedBefore(Date before) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Id, std::string>> due;
    for (const auto& [id, stream] : streams_)
        if (stream.checked < before) due.emplace_back(id, stream.tokenHash);
    return due;
}

void EventHub::markChecked(Id id, Date when) {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(id);
    if (it != streams_.end()) it->second.checked = when;
}

std::size_t EventHub::subscriberCount(const std::string& userId) const {
    std::lock_guard lock(mutex_);
    return byUser_.count(userId);
}

std::size_t EventHub::size() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

} // namespace velmora::server
