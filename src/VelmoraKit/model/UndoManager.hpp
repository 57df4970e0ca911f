#pragma once

#include "Platform/RunLoop.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// Records how to take back the changes of the main context, in groups. With a run loop, changes
// made within one turn of the loop form one group (the group closes when the loop comes round),
// so that one user action is undone at once; without one, groups are opened and closed by hand.
// Only the newest `levelsOfUndo` groups are kept. Used on the main thread only.
class UndoManager {
  public:
    using Action = std::function<void()>;

    explicit UndoManager(std::shared_ptr<RunLoop> groupsByEventOn = nullptr, std::size_t levelsOfUndo = 0);
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // 0 keeps every group.
    void setLevelsOfUndo(std::size_t levels);
    std::size_t levelsOfUndo() const { return levels_; }

    void beginUndoGrouping();
    void endUndoGrouping();
    // Adds the action that takes back a change just made. Ignored while undoing.
    void registerUndo(Action action);

    bool canUndo() const;
    // Closes an open group, then runs the newest group's actions, newest first.
    void undo();
    void removeAllActions();
    bool isUndoing() const { return undoing_; }
    std::size_t groupCount() const;

  private:
    struct Shared;
    void closeOpenGroup();
    void trim();

    std::shared_ptr<RunLoop> loop_;
    std::size_t levels_;
    std::deque<std::vector<Action>> groups_;
    std::vector<Action> open_;
    int depth_ = 0;
    bool autoGroupOpen_ = false;
    bool undoing_ = false;
    std::shared_ptr<Shared> shared_;
};

} // namespace velmora
