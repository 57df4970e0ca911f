#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// Forward geocoding of postal addresses: the platform's service behind an interface. The
// default finds nothing (there is no geocoding service here); a real one calls `completion`
// with its results, best first, possibly later and on another thread.
class Geocoder {
  public:
    using Completion = std::function<void(std::vector<GeoCoordinate>)>;
    virtual ~Geocoder() = default;
    virtual void geocodeAddressString(const std::string& address, Completion completion) = 0;

    // The geocoder used when none is given (finds nothing unless replaced).
    static std::shared_ptr<Geocoder> shared();
    static void setShared(std::shared_ptr<Geocoder> geocoder);
};

// Finds nothing: calls back with an empty list at once.
class NullGeocoder : public Geocoder {
  public:
    void geocodeAddressString(const std::string& address, Completion completion) override;
};

} // namespace velmora
