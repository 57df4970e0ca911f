#pragma once

#include "Platform/Value.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

struct Notification {
    std::string name;
    Value::Dictionary userInfo;
};

class NotificationCenter;

// Keeps an observation alive; destroying or resetting it removes the observer.
class ObserverToken {
  public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ~ObserverToken();
    void reset();

  private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<NotificationCenter> center, std::uint64_t id)
        : center_(std::move(center)), id_(id) {}
    std::weak_ptr<NotificationCenter> center_;
    std::uint64_t id_ = 0;
};

// Named broadcasts without a sender object ("coreDataManagerDatabaseReplacedNotification").
// Observers run synchronously on the posting thread, in the order they were added.
class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
  public:
    using Observer = std::function<void(const Notification&)>;

    static std::shared_ptr<NotificationCenter> shared();
    static std::shared_ptr<NotificationCenter> create();

    [[nodiscard]] ObserverToken addObserver(std::string name, Observer observer);
    void post(const std::string& name, Value::Dictionary userInfo = {});
    void removeObserver(std::uint64_t id);

  private:
    NotificationCenter() = default;
    struct Entry {
        std::uint64_t id;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
};

} // namespace velmora
