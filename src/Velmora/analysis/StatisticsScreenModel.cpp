#include "Velmora/analysis/StatisticsScreenModel.hpp"

#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <deque>

namespace velmora {

namespace {

std::string speedText(double metersPerSecond, std::int64_t mode) {
    std::optional<std::string> text;
    if (mode == 1) {
        text = ConvertSpeed::convertMetersPerSecondToPace(metersPerSecond);
    } else if (mode == 2) {
        text = ConvertSpeed::convertMetersPerSecondToSpeed(metersPerSecond);
    } else {
        text = ConvertSpeed::convertMetersPerSecondToAutoSpeed(metersPerSecond);
    }
    return text.value_or("");
}

} // namespace

StatisticsScreenModel StatisticsScreenModel::compute(std::span<const CoursePointValues> points,
                                                     double distance, double time) {
    StatisticsScreenModel m;
    if (points.empty()) return m;

    const double firstAltitude = points.front().altitude.value_or(0.0);
    m.minAltitudeNumber = m.maxAltitudeNumber = firstAltitude;
    m.minSpeedNumber = m.maxSpeedNumber = points.front().speed.value_or(0.0);
    m.startStopDeltaNumber = points.back().altitude.value_or(0.0) - firstAltitude;

    const std::size_t window = points.size() < 100 ? 4 : 20;
    // While the window fills, the average still jumps with every raw altitude; rises and falls
    // count only from half a window on.
    const std::size_t settledIndex = window / 2;
    std::deque<double> held;
    double heldSum = 0.0;
    double previous = firstAltitude;
    double altitudeSum = 0.0;
    std::size_t index = 0;

    auto take = [&](double smoothed) {
        const double delta = smoothed - previous;
        if (index > settledIndex) {
            if (delta > 0) {
                m.altitudeAscentNumber += delta;
            } else if (delta < 0) {
                m.altitudeDescentNumber += delta;
            }
        }
        if (smoothed < m.minAltitudeNumber) m.minAltitudeNumber = smoothed;
        if (smoothed > m.maxAltitudeNumber) m.maxAltitudeNumber = smoothed;
        altitudeSum += smoothed;
        m.valueCount += 1;
        previous = smoothed;
        index += 1;
    };

    for (const auto &point : points) {
        const double altitude = point.altitude.value_or(0.0);
        held.push_back(altitude);
        heldSum += altitude;
        if (held.size() > window) {
            heldSum -= held.front();
            held.pop_front();
        }
        take(heldSum / static_cast<double>(held.size()));

        const double speed = point.speed.value_or(0.0);
        if (speed < m.minSpeedNumber) m.minSpeedNumber = speed;
        if (speed > m.maxSpeedNumber) m.maxSpeedNumber = speed;
    }
    // Drain the window: every removal that leaves values behind gives one more smoothed value.
    while (held.size() > 1) {
        heldSum -= held.front();
        held.pop_front();
        take(heldSum / static_cast<double>(held.size()));
    }

    m.averageAltitudeNumber = altitudeSum / static_cast<double>(m.valueCount);
    m.minMaxDeltaNumber = m.maxAltitudeNumber - m.minAltitudeNumber;
    m.averageSpeedNumber = distance / time;

    m.minAltitude = ConvertTimeDistance::convertAltitude(m.minAltitudeNumber);
    m.maxAltitude = ConvertTimeDistance::convertAltitude(m.maxAltitudeNumber);
    m.averageAltitude = ConvertTimeDistance::convertAltitude(m.averageAltitudeNumber);
    m.altitudeAscent = ConvertTimeDistance::convertAltitude(m.altitudeAscentNumber);
    m.altitudeDescent = ConvertTimeDistance::convertAltitude(m.altitudeDescentNumber);
    m.startStopDeltaAltitude = ConvertTimeDistance::convertAltitude(m.startStopDeltaNumber);
    m.minMaxDeltaAltitude = ConvertTimeDistance::convertAltitude(m.minMaxDeltaNumber);

    const std::int64_t mode = UserDefaults::checkIntDefaults(SettingsKey::speed);
    m.minSpeed = speedText(m.minSpeedNumber, mode);
    m.maxSpeed = speedText(m.maxSpeedNumber, mode);
    m.averageSpeed = speedText(m.averageSpeedNumber, mode);
    return m;
}

} // namespace velmora
