/*
 * Keeps closed undo groups oldest-first in a deque, plus one open group. registerUndo adds to the
 * open group, which closes at the outermost endUndoGrouping, in the task it posts on the run loop,
 * or at undo. Nested begin and end calls only count depth. trim drops the oldest groups beyond
 * levels_.
 */
#include "VelmoraKit/model/UndoManager.hpp"

namespace velmora {

// Lets a group-closing task posted to the run loop find its manager, or nothing once it is gone.
struct UndoManager::Shared {
    UndoManager* owner;
};

UndoManager::UndoManager(std::shared_ptr<RunLoop> groupsByEventOn, std::size_t levelsOfUndo)
    : loop_(std::move(groupsByEventOn)), levels_(levelsOfUndo),
      shared_(std::make_shared<Shared>(Shared{this})) {}

// Clearing owner makes a close task that is already posted find no manager, instead of one that
// has been destroyed.
UndoManager::~UndoManager() { shared_->owner = nullptr; }

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levels_ = levels;
    trim();
}

void UndoManager::beginUndoGrouping() { ++depth_; }

void UndoManager::endUndoGrouping() {
    if (depth_ == 0) return;
    if (--depth_ == 0 && !autoGroupOpen_) closeOpenGroup();
}

void UndoManager::registerUndo(Action action) {
    if (undoing_) return;
    if (depth_ == 0 && !autoGroupOpen_) {
        if (!loop_) {
            groups_.push_back({std::move(action)});
            trim();
            return;
        }
        autoGroupOpen_ = true;
        loop_->post([weak = std::weak_ptr<Shared>(shared_)] {
            auto shared = weak.lock();
            if (shared && shared->owner && shared->owner->depth_ == 0) shared->owner->closeOpenGroup();
        });
    }
    open_.push_back(std::move(action));
}

void UndoManager::closeOpenGroup() {
    autoGroupOpen_ = false;
    if (open_.empty()) return;
    groups_.push_back(std::move(open_));
    // Clearing after the move leaves open_ empty for the next group, whatever state the move left
    // it in.
    open_.clear();
    trim();
}

void UndoManager::trim() {
    while (levels_ > 0 && groups_.size() > levels_)
        groups_.pop_front();
}

bool UndoManager::canUndo() const { return !groups_.empty() || !open_.empty(); }

std::size_t UndoManager::groupCount() const { return groups_.size() + (open_.empty() ? 0 : 1); }

void UndoManager::undo() {
    if (depth_ > 0) return;
    closeOpenGroup();
    if (groups_.empty()) return;
    auto group = std::move(groups_.back());
    groups_.pop_back();
    undoing_ = true;
    // Runs the newest action first; undoing_ makes registerUndo ignore anything these actions
    // record.
    for (auto it = group.rbegin(); it != group.rend(); ++it)
        (*it)();
    undoing_ = false;
}

void UndoManager::removeAllActions() {
    groups_.clear();
    open_.clear();
}

} // namespace velmora
