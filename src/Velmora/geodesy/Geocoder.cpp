/*
 * Keeps the process-wide geocoder behind a mutex and falls back to NullGeocoder.
 */
#include "Velmora/geodesy/Geocoder.hpp"

#include <mutex>

namespace velmora {

namespace {
std::mutex sharedMutex;
std::shared_ptr<Geocoder>& sharedGeocoder() {
    // A function-local static exists from the first call onward.
    static std::shared_ptr<Geocoder> geocoder = std::make_shared<NullGeocoder>();
    return geocoder;
}
} // namespace

std::shared_ptr<Geocoder> Geocoder::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedGeocoder();
}

void Geocoder::setShared(std::shared_ptr<Geocoder> geocoder) {
    std::lock_guard lock(sharedMutex);
    // A null argument puts a NullGeocoder back, so shared never returns null.
    sharedGeocoder() = geocoder ? std::move(geocoder) : std::make_shared<NullGeocoder>();
}

void NullGeocoder::geocodeAddressString(const std::string&, Completion completion) {
    if (completion) completion({});
}

} // namespace velmora
