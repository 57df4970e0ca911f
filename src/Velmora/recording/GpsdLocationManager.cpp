/*
 * Feeds fixes from a gpsd daemon into LocationManager. beginLocationUpdates connects once and
 * starts a repeating 0.1 s timer. Each tick drains every report already waiting, turns reports
 * carrying mode and time into LocationFix values and delivers them as one batch. A lost connection
 * closes the session, stops the timer and reports an error; a later beginLocationUpdates
 * reconnects.
 */
#include "Velmora/recording/GpsdLocationManager.hpp"

#include "Velmora/recording/detail/DopErrorModel.hpp"

#include <gps.h>

#include <cerrno>
#include <cmath>

namespace velmora {

namespace {
constexpr double kPollSeconds = 0.1;
// gpsd's estimates are at about 95 % confidence, two sigma.
constexpr double kConfidenceToSigma = 0.5;

bool known(double value) { return std::isfinite(value); }
} // namespace

GpsdLocationManager::GpsdLocationManager(std::shared_ptr<RunLoop> loop, std::string host, std::string port)
    : LocationManager(std::move(loop)), host_(std::move(host)), port_(std::move(port)) {}

GpsdLocationManager::~GpsdLocationManager() {
    if (pollTimer_) pollTimer_->invalidate();
    close();
}

// Does nothing when already connected; the gps_data_t is kept only after both the open and the
// watch request succeed.
Status GpsdLocationManager::connect() {
    if (data_) return Status::success();
    auto data = std::make_unique<gps_data_t>();
    if (gps_open(host_.c_str(), port_.c_str(), data.get()) != 0) {
        const int error = errno;
        return Error("cannot connect to gpsd at " + address() + ": " + gps_errstr(error));
    }
    if (gps_stream(data.get(), WATCH_ENABLE | WATCH_JSON, nullptr) != 0) {
        gps_close(data.get());
        return Error("gpsd at " + address() + " refused the watch request");
    }
    data_ = std::move(data);
    lost_ = false;
    return Status::success();
}

void GpsdLocationManager::close() {
    if (!data_) return;
    (void)gps_stream(data_.get(), WATCH_DISABLE, nullptr);
    gps_close(data_.get());
    data_.reset();
}

void GpsdLocationManager::beginLocationUpdates() {
    if (auto status = connect(); !status) {
        deliverError(status.error().message);
        return;
    }
    // The timer reaches the manager only while it lives: the destructor invalidates it.
    pollTimer_ = runLoop()->scheduleTimer(kPollSeconds, true, [this](Timer&) { poll(); });
}

void GpsdLocationManager::endLocationUpdates() {
    if (pollTimer_) pollTimer_->invalidate();
    pollTimer_.reset();
}

void GpsdLocationManager::poll() {
    std::vector<LocationFix> fixes;
    // A zero timeout keeps the check from blocking, so a tick reads only what has already arrived;
    // data_ turning null after close ends the loop.
    while (data_ && gps_waiting(data_.get(), 0)) {
        // Cleared before each read so the flags describe only that report.
        data_->set = 0;
        if (gps_read(data_.get(), nullptr, 0) < 0) {
            close();
            lost_ = true;
            if (pollTimer_) pollTimer_->invalidate();
            pollTimer_.reset();
            // Fixes read before the failure are still delivered, ahead of the error.
            deliverLocations(fixes);
            deliverError("gpsd at " + address() + " closed the connection");
            return;
        }
        const gps_fix_t& f = data_->fix;
        if (!(data_->set & MODE_SET) || !(data_->set & TIME_SET)) continue;
        ++reports_;
        const double seconds =
            static_cast<double>(f.time.tv_sec) + static_cast<double>(f.time.tv_nsec) * 1e-9;
        // A report with the same time as the previous one adds no new fix.
        if (seconds == lastTime_) continue;
        lastTime_ = seconds;
        LocationFix fix;
        fix.timestamp = Date::fromTimeIntervalSince1970(seconds);
        if (f.mode >= MODE_2D && known(f.latitude) && known(f.longitude)) {
            fix.coordinate = {f.latitude, f.longitude};
            const bool hasAltitude = f.mode >= MODE_3D && known(f.altMSL);
            fix.altitude = hasAltitude ? f.altMSL : 0.0;
            if (known(f.eph)) {
                // Halving turns gpsd's two-sigma estimate into one sigma: eph 10 gives 5 m.
                // Without eph, epx 3 and epy 4 give a hypot of 5 and so 2.5 m.
                fix.horizontalAccuracy = f.eph * kConfidenceToSigma;
            } else if (known(f.epx) && known(f.epy)) {
                fix.horizontalAccuracy = std::hypot(f.epx, f.epy) * kConfidenceToSigma;
            } else {
                fix.horizontalAccuracy = detail::DopErrorModel::horizontalAccuracy(std::nullopt);
            }
            if (!hasAltitude) {
                // Without a 3D altitude the altitude is 0 and the vertical accuracy -1, which the
                // display shows as N/A.
                fix.verticalAccuracy = -1.0;
            } else if (known(f.epv)) {
                fix.verticalAccuracy = f.epv * kConfidenceToSigma;
            } else {
                fix.verticalAccuracy =
                    detail::DopErrorModel::verticalAccuracy(true, std::nullopt, std::nullopt);
            }
            fix.speed = known(f.speed) && f.speed >= 0 ? f.speed : -1.0;
            fix.course = known(f.track) && f.track >= 0 ? std::fmod(f.track, 360.0) : -1.0;
        } else {
            // A report without a 2D position still yields a fix, marked invalid by negative
            // accuracies.
            fix.horizontalAccuracy = -1.0;
            fix.verticalAccuracy = -1.0;
        }
        fixes.push_back(fix);
    }
    deliverLocations(fixes);
}

} // namespace velmora
