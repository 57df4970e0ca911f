#pragma once

#include "VelmoraData/JsonResponse.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::server {

// Push messages to the signed-in devices: every open event stream of a user receives every
// message published for that user. Thread-safe.
class EventHub {
  public:
    // One open event stream. Messages queue until the stream takes them.
    class Subscription {
      public:
        // The next message, or absent when `wait` passed without one (the stream then sends a
        // keep-alive) or the hub closed.
        std::optional<data::PushMessage> next(std::chrono::milliseconds wait);
        bool closed() const;

      private:
        friend class EventHub;
        static constexpr std::size_t kMaxQueued = 1000;
        mutable std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<data::PushMessage> queue_;
        bool closed_ = false;
    };

    std::shared_ptr<Subscription> subscribe(const std::string& userId);
    void unsubscribe(const std::string& userId, const std::shared_ptr<Subscription>& subscription);
    void publish(const std::string& userId, data::PushMessage message);
    // Ends every stream of one user (deleted or disabled account, revoked tokens) or of everyone.
    void closeUser(const std::string& userId);
    void closeAll();
    std::size_t subscriberCount(const std::string& userId) const;

  private:
    static void close(Subscription& subscription);
    mutable std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<Subscription>> subscriptions_;
};

} // namespace velmora::server
