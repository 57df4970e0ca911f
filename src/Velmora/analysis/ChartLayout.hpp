#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The arithmetic that maps chart series onto a chart of a given size, in the chart's own
// coordinates (y grows downwards). Drawing is the screen's business.
namespace ChartLayout {

// Headroom above the largest value, so the top of a series does not touch the frame.
inline constexpr double kDefaultMaxAmplify = 1.2;
// Margin above and below the plotted area, points.
inline constexpr double kVerticalMargin = 5.0;
// Samples in the expanded (scrolling) view are this far apart, points.
inline constexpr double kExpandedSampleSpacing = 10.0;
// Drawn paths are cut every this many points so that no single path grows without bound.
inline constexpr std::size_t kPiecePointCount = 1000;

// The top of the value axis: the largest value with a headroom of (amplify − 1) times its size,
// i.e. max × amplify for a maximum of 0 or more and max × (2 − amplify) below 0, so that every
// value of a series (from min to max) lies between the bottom (min) and the top. `maxAmplify` is
// 1 or more.
double valueAxisTop(double maxValue, double maxAmplify = kDefaultMaxAmplify);

// The five value-axis numbers, bottom to top: min, min + r/4, min + r/2, min + 3r/4 and the top,
// with the span r = top − min.
std::array<double, 5> valueAxisValues(double minValue, double maxValue,
                                      double maxAmplify = kDefaultMaxAmplify);

// Those numbers as labels for the series `key`: "speed" as speed numbers and "altitude" in the
// altitude unit, both "%0.1f"; "pace" as pace texts; any other key (heart rate) whole numbers.
std::array<std::string, 5> valueAxisLabels(std::string_view key, double minValue, double maxValue,
                                           double maxAmplify = kDefaultMaxAmplify);

// y of value v: 5 + (1 − t) × (height − 10) with t = (v − min) / (top − min), t = 0 for a span
// of 0. A y that is not finite is 0.
double yPosition(double value, double minValue, double maxValue, double chartHeight,
                 double maxAmplify = kDefaultMaxAmplify);

// x of sample `index` with x value `timeValue`: 10 × index in the expanded view that does not
// show the whole track, otherwise timeValue / trackTime × chartWidth (`trackTime` is the chart's
// full x extent, seconds or metres). An x that is not finite is 0.
double xPosition(std::size_t index, double timeValue, double trackTime, double chartWidth, bool expanded);

// The [begin, end) index ranges of the pieces a path of `count` points is drawn in.
std::vector<std::pair<std::size_t, std::size_t>> pathPieces(std::size_t count);

// The values of the three x-axis labels at a quarter, a half and three quarters of the visible
// part: with k = lastX / chartWidth, k × offset + f × k × visibleWidth. A value beyond lastX
// stays absent (the label is left empty).
std::array<std::optional<double>, 3> xAxisLabelValues(double lastX, double chartWidth, double visibleWidth,
                                                      double scrollOffset);

// Those values as texts: distances (one decimal, never the short unit) on a distance axis,
// otherwise clock times; absent values give empty texts.
std::array<std::string, 3> xAxisLabels(const std::array<std::optional<double>, 3>& values, bool distanceAxis);

// One sample of a series as a table of the chart shows it, in the user's units like the axis
// labels: "speed" the speed number ("%0.2f"), "pace" the pace number text ("08:30"; empty below
// the slowest speed that has a pace), "altitude" in the altitude unit ("%0.1f"), any other key
// (heart rate) a whole number.
std::string sampleText(std::string_view key, double value);
// An x value in the user's units: whole seconds on a time axis; on a distance axis the long
// distance unit (miles, kilometres or nautical miles) with three decimals.
std::string xSampleText(double x, bool distanceAxis);
// The unit of those x values: "s", or "mi", "km" or "nm" by the unit system.
std::string xSampleUnit(bool distanceAxis);

// Whether series `index` is drawn: the first (left) by "showTrackSpeedGraph", the second (right)
// by "showTrackAltitudeGraph", the third by "showTrackHeartRateGraph"; any other index is not.
bool seriesShown(std::size_t index);

} // namespace ChartLayout

} // namespace velmora
