/*
 * Delivers named notifications to the observers registered under that name. Each registration
 * returns a token that removes its observer when the token is reset or destroyed. The token holds
 * only a weak pointer, so a token that outlives its center removes nothing. `post` copies the
 * matching observers under the mutex and calls them after releasing it.
 */
#include "Platform/NotificationCenter.hpp"

#include <algorithm>

namespace velmora {

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::move(other.center_)), id_(other.id_) {
    // Set to zero so the moved-from token's destructor removes nothing.
    other.id_ = 0;
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = std::move(other.center_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

ObserverToken::~ObserverToken() { reset(); }

void ObserverToken::reset() {
    if (id_ != 0) {
        if (auto center = center_.lock()) center->removeObserver(id_);
        id_ = 0;
    }
}

std::shared_ptr<NotificationCenter> NotificationCenter::create() {
    return std::shared_ptr<NotificationCenter>(new NotificationCenter());
}

std::shared_ptr<NotificationCenter> NotificationCenter::shared() {
    // Built once, on the first call, and shared by every caller.
    static std::shared_ptr<NotificationCenter> center = create();
    return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    entries_.push_back(Entry{id, std::move(name), std::make_shared<Observer>(std::move(observer))});
    return ObserverToken(weak_from_this(), id);
}

void NotificationCenter::removeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(const std::string& name, Value::Dictionary userInfo) {
    // Observers may add or remove observers while running: call a snapshot.
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.name == name) observers.push_back(e.observer);
    }
    const Notification notification{name, std::move(userInfo)};
    // An observer removed during this post may still be called once, because the snapshot holds
    // it. An observer added during the post is called only from the next post on.
    for (const auto& observer : observers)
        (*observer)(notification);
}

} // namespace velmora
