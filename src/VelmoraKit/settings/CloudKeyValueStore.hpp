#pragma once

#include "Platform/KeyValueStore.hpp"

#include <atomic>
#include <memory>

namespace velmora {

// Stand-in for the per-user cloud key-value store: a persisted domain whose `synchronize` can
// fail, as it does on a device without an account or network. Reads that prefer the cloud treat
// a failed synchronise as the cloud holding no value.
class CloudKeyValueStore {
  public:
    explicit CloudKeyValueStore(std::shared_ptr<KeyValueStore> values) : values_(std::move(values)) {}

    // False when the store is unavailable (then nothing should be read from or written to it).
    bool synchronize() { return available_ && values_->synchronize(); }
    void setAvailable(bool available) { available_ = available; }
    bool isAvailable() const { return available_; }

    KeyValueStore& values() { return *values_; }
    const KeyValueStore& values() const { return *values_; }

  private:
    std::shared_ptr<KeyValueStore> values_;
    std::atomic<bool> available_{true};
};

} // namespace velmora
