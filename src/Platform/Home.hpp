#pragma once

#include "Platform/Result.hpp"

#include <filesystem>

namespace velmora {

// The user's home folder, laid out like the phone's sandbox so that every file the system names
// has its place: Documents/ (exports, files handed in), Library/ (the store, preferences, offline
// tiles, images) and Caches/ (tiles fetched while browsing).
class Home {
  public:
    explicit Home(std::filesystem::path root);

    // VELMORA_HOME when set, otherwise ~/.local/share/velmora.
    static Home fromEnvironment();
    static const Home& shared();
    static void setShared(Home home);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path documents() const { return root_ / "Documents"; }
    std::filesystem::path library() const { return root_ / "Library"; }
    std::filesystem::path caches() const { return root_ / "Caches"; }
    std::filesystem::path preferences() const { return library() / "Preferences"; }

    // Creates the root and its standard folders when missing.
    Status create() const;

  private:
    std::filesystem::path root_;
};

} // namespace velmora
