#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora {

// Hands out ranges of object identifiers that no other process on the same store can take.
//
// Several processes write one store at once (a recording daemon, an import, the user's edits), and
// each hands out identifiers to objects before they are saved. The highest identifier of each
// entity is kept in a small file beside the store, read and raised under an exclusive file lock:
// a range taken here is never given to anyone else, whether or not its objects are ever saved.
// The file is not a transaction of the store, so taking a range never waits for a save in
// progress (a bulk writer of this very thread may hold the store's write lock). The store itself
// stays the authority: a range always starts above the highest identifier the store knows.
class PrimaryKeyReservation {
  public:
    // `storeHighest` reads the highest identifier the store holds or has recorded for an entity.
    using StoreHighest = std::function<Result<std::int64_t>(const std::string& entity)>;

    PrimaryKeyReservation(std::filesystem::path file, StoreHighest storeHighest);

    // The first identifier of `count` consecutive ones now reserved for the caller.
    Result<std::int64_t> reserve(const std::string& entity, std::int64_t count);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    StoreHighest storeHighest_;
};

} // namespace velmora
