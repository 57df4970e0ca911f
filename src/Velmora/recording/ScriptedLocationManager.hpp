#pragma once

#include "Velmora/recording/LocationManager.hpp"

#include <string>
#include <vector>

namespace velmora {

// A location source driven by the test that owns it: fixes, headings, errors and region events
// go to the delegate when the test sends them.
class ScriptedLocationManager final : public LocationManager {
  public:
    using LocationManager::LocationManager;

    bool headingAvailable() const override { return headingAvailable_; }
    void setHeadingAvailable(bool available) { headingAvailable_ = available; }

    // One batch, delivered at once (nothing reaches the delegate while updates are stopped).
    void sendLocations(const std::vector<LocationFix>& fixes) { deliverLocations(fixes); }
    void sendHeading(const HeadingSample& sample) { deliverHeading(sample); }
    void sendError(const std::string& message) { deliverError(message); }
    void sendEnterRegion(const CircularRegion& region) {
        if (delegate()) delegate()->locationManagerDidEnterRegion(*this, region);
    }
    void sendRegionState(RegionState state, const CircularRegion& region) {
        if (delegate()) delegate()->locationManagerDidDetermineState(*this, state, region);
    }

    int beginCount() const { return begins_; }
    int endCount() const { return ends_; }

  protected:
    void beginLocationUpdates() override { ++begins_; }
    void endLocationUpdates() override { ++ends_; }

  private:
    bool headingAvailable_ = false;
    int begins_ = 0, ends_ = 0;
};

} // namespace velmora
