/*
 * Turns chart series values into chart positions and label texts. The axis top from valueAxisTop
 * feeds the axis numbers, the labels and yPosition alike, so labels and plotted points share one
 * scale. Texts are converted into the user's units through ConvertSpeed and ConvertTimeDistance,
 * with the unit system read from UserSettings and metric taken when it is absent.
 */
#include "Velmora/analysis/ChartLayout.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/analysis/UnitFactors.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::ChartLayout {

namespace {
// Keeps NaN or infinity out of the returned coordinates, such as those from a trackTime of 0 in
// xPosition.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }
} // namespace

double valueAxisTop(double maxValue, double maxAmplify) {
    // Scaling a negative maximum would put the top below it (−10 × 1.2 = −12); the headroom
    // above a negative maximum is the same share of its size as above a positive one.
    if (maxValue >= 0.0) return maxValue * maxAmplify;
    // With −10 and 1.2 this gives −10 − 0.2 × (−10) = −8, which is 2 above the maximum, just as a
    // maximum of 10 gets a top of 12.
    return maxValue - (maxAmplify - 1.0) * maxValue;
}

std::array<double, 5> valueAxisValues(double minValue, double maxValue, double maxAmplify) {
    const double top = valueAxisTop(maxValue, maxAmplify);
    const double span = top - minValue;
    // Example: min 0, max 50 and amplify 1.2 give top 60, span 60 and the values 0, 15, 30, 45 and
    // 60.
    return {minValue, minValue + 0.25 * span, minValue + 0.5 * span, minValue + 0.75 * span, top};
}

std::array<std::string, 5> valueAxisLabels(std::string_view key, double minValue, double maxValue,
                                           double maxAmplify) {
    const auto values = valueAxisValues(minValue, maxValue, maxAmplify);
    std::array<std::string, 5> labels;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (key == "speed") {
            labels[i] = stringWithFormat("%0.1f", ConvertSpeed::convertMetersPerSecondToSpeedNumber(v));
        } else if (key == "pace") {
            // Values below the slowest pace speed come out as "00:00" here, while sampleText
            // leaves them empty. An absent text still fills its slot, so the five labels stay
            // aligned with the five values.
            labels[i] = ConvertSpeed::convertMetersPerSecondToPaceNumber(v).value_or("");
        } else if (key == "altitude") {
            labels[i] = stringWithFormat("%0.1f", ConvertTimeDistance::convertMeters(v));
        } else {
            labels[i] = stringWithFormat("%0.0f", v);
        }
    }
    return labels;
}

double yPosition(double value, double minValue, double maxValue, double chartHeight, double maxAmplify) {
    const double usableHeight = chartHeight - 2 * kVerticalMargin;
    const double span = valueAxisTop(maxValue, maxAmplify) - minValue;
    // Example: height 110, min 0, max 50 (top 60). Value 30 gives t = 0.5 and y = 5 + 0.5 × 100 =
    // 55. The minimum lands at 105 and the top at 5.
    const double t = span == 0.0 ? 0.0 : (value - minValue) / span;
    return finiteOrZero(kVerticalMargin + (1.0 - t) * usableHeight);
}

double xPosition(std::size_t index, double timeValue, double trackTime, double chartWidth, bool expanded) {
    // In the expanded view x depends only on the index, so samples are spaced evenly whatever
    // their x values; 1000 samples span 9990 points.
    if (expanded) return kExpandedSampleSpacing * static_cast<double>(index);
    return finiteOrZero(timeValue / trackTime * chartWidth);
}

std::vector<std::pair<std::size_t, std::size_t>> pathPieces(std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    // Example: 2500 points give [0,1000), [1000,2000) and [2000,2500); 0 points give no pieces.
    for (std::size_t begin = 0; begin < count; begin += kPiecePointCount)
        pieces.emplace_back(begin, std::min(count, begin + kPiecePointCount));
    return pieces;
}

std::array<std::optional<double>, 3> xAxisLabelValues(double lastX, double chartWidth, double visibleWidth,
                                                      double scrollOffset) {
    // k turns chart points into x units. Example: lastX 3600 s over a width of 1200 gives k = 3.
    // Scrolled 300 with 400 visible, the labels read 1200, 1500 and 1800 s.
    const double k = lastX / chartWidth;
    std::array<std::optional<double>, 3> values;
    const double fractions[3] = {0.25, 0.5, 0.75};
    for (std::size_t i = 0; i < 3; ++i) {
        const double value = k * scrollOffset + fractions[i] * k * visibleWidth;
        // A chart width of 0 makes the value infinite or NaN, which also fails this test and
        // leaves the slot empty.
        if (value <= lastX) values[i] = value;
    }
    return values;
}

std::array<std::string, 3> xAxisLabels(const std::array<std::optional<double>, 3>& values,
                                       bool distanceAxis) {
    std::array<std::string, 3> labels;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        labels[i] = distanceAxis
                        ? ConvertTimeDistance::convertMetersToDistance(*values[i], 0.0, 1).value_or("")
                        : ConvertTimeDistance::convertSecondsToTime(*values[i]);
    }
    return labels;
}

std::string sampleText(std::string_view key, double value) {
    if (key == "speed")
        return stringWithFormat("%0.2f", ConvertSpeed::convertMetersPerSecondToSpeedNumber(value));
    if (key == "pace") {
        // The negated test also returns empty for NaN, which a plain value < threshold check would
        // pass on to the pace conversion.
        if (!(value >= UnitFactors::kSlowestPaceSpeedMetresPerSecond)) return {};
        return ConvertSpeed::convertMetersPerSecondToPaceNumber(value).value_or("");
    }
    if (key == "altitude") return stringWithFormat("%0.1f", ConvertTimeDistance::convertMeters(value));
    return stringWithFormat("%0.0f", value);
}

std::string xSampleText(double x, bool distanceAxis) {
    if (!distanceAxis) return stringWithFormat("%0.0f", x);
    // Metric is the default. x is in metres, so 2500 m reads 2.500, and an absent unit setting is
    // treated the same way.
    double longUnits = x / 1000.0;
    switch (UserSettings::units().value_or(UserSettings::Units::metric)) {
    case UserSettings::Units::imperial:
        longUnits = x / 1000.0 * UnitFactors::kKilometresToStatuteMiles;
        break;
    case UserSettings::Units::nautical:
        longUnits = x * UnitFactors::kMetresToNauticalMiles;
        break;
    case UserSettings::Units::metric:
        break;
    }
    return stringWithFormat("%0.3f", longUnits);
}

std::string xSampleUnit(bool distanceAxis) {
    if (!distanceAxis) return "s";
    const auto units = UserSettings::units();
    // The unit system is passed as its integer enum value. An absent setting falls back to metric,
    // and an absent text to "km".
    return ConvertTimeDistance::distanceUnits(
               static_cast<std::int64_t>(units.value_or(UserSettings::Units::metric)), false)
        .value_or("km");
}

bool seriesShown(std::size_t index) {
    switch (index) {
    case 0:
        return UserDefaults::checkDefaults(SettingsKey::showTrackSpeedGraph);
    case 1:
        return UserDefaults::checkDefaults(SettingsKey::showTrackAltitudeGraph);
    case 2:
        return UserDefaults::checkDefaults(SettingsKey::showTrackHeartRateGraph);
    default:
        return false;
    }
}

} // namespace velmora::ChartLayout
