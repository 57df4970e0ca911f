#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The outside services a recording asks and that answer later on the main run loop. Each does
// nothing by default: without one the values it would supply keep their previous state.

// Ground elevation (metres) of a position.
class ElevationService {
  public:
    virtual ~ElevationService() = default;
    // By value: an implementation keeps the answer until its lookup ends.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void getElevationForCoordinate(GeoCoordinate, std::function<void(double)> /*answer*/) {}
};

// Reverse geocoding: a place name or street address of a position.
struct Placemark {
    std::optional<std::string> name;
    std::optional<std::string> subLocality;
    std::optional<std::string> locality;
};
class Geocoder {
  public:
    virtual ~Geocoder() = default;
    // By value: an implementation keeps the answer until its lookup ends.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void reverseGeocode(GeoCoordinate, std::function<void(std::optional<Placemark>)> /*answer*/) {}
};

// Speech synthesis for spoken directions.
class SpeechSynthesizer {
  public:
    virtual ~SpeechSynthesizer() = default;
    virtual void speak(const std::string& /*text*/) {}
};

// The health store's workout around a recording.
class HealthStore {
  public:
    virtual ~HealthStore() = default;
    virtual void startWorkout() {}
    virtual void endWorkout() {}
    virtual void cancelWorkout() {}
    // Kilocalories the health store measured for the workout; 0 when it has none.
    virtual double workoutCalories() const { return 0.0; }
};

} // namespace velmora
