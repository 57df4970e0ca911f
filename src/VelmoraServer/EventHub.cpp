#include "VelmoraServer/EventHub.hpp"

namespace velmora::server {

std::optional<data::PushMessage> EventHub::Subscription::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

bool EventHub::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe(const std::string& userId) {
    auto subscription = std::make_shared<Subscription>();
    std::lock_guard lock(mutex_);
    subscriptions_.emplace(userId, subscription);
    return subscription;
}

void EventHub::unsubscribe(const std::string& userId, const std::shared_ptr<Subscription>& subscription) {
    std::lock_guard lock(mutex_);
    auto [first, last] = subscriptions_.equal_range(userId);
    for (auto it = first; it != last; ++it)
        if (it->second == subscription) {
            subscriptions_.erase(it);
            break;
        }
}

void EventHub::publish(const std::string& userId, data::PushMessage message) {
    std::lock_guard lock(mutex_);
    auto [first, last] = subscriptions_.equal_range(userId);
    for (auto it = first; it != last; ++it) {
        auto& s = *it->second;
        {
            std::lock_guard inner(s.mutex_);
            // A stream that stopped reading loses its oldest messages rather than the server's memory.
            if (s.queue_.size() >= Subscription::kMaxQueued) s.queue_.pop_front();
            s.queue_.push_back(message);
        }
        s.ready_.notify_all();
    }
}

void EventHub::close(Subscription& subscription) {
    {
        std::lock_guard inner(subscription.mutex_);
        subscription.closed_ = true;
    }
    subscription.ready_.notify_all();
}

void EventHub::closeUser(const std::string& userId) {
    std::lock_guard lock(mutex_);
    auto [first, last] = subscriptions_.equal_range(userId);
    for (auto it = first; it != last; ++it)
        close(*it->second);
    subscriptions_.erase(first, last);
}

void EventHub::closeAll() {
    std::lock_guard lock(mutex_);
    for (auto& [user, subscription] : subscriptions_)
        close(*subscription);
    subscriptions_.clear();
}

std::size_t EventHub::subscriberCount(const std::string& userId) const {
    std::lock_guard lock(mutex_);
    return subscriptions_.count(userId);
}

} // namespace velmora::server
