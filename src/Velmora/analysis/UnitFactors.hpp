#pragma once

// Conversion factors between the stored SI values and the units a user reads. Each factor is a
// constant of its own, deliberately not derived from the others: feet for short distances go
// through statute miles (x 0.621371192 x 5280), feet for altitude use 3.2808399, and the two
// differ in the last digits of long values.
namespace velmora::UnitFactors {

inline constexpr double kKilometresToStatuteMiles = 0.621371192;
inline constexpr double kStatuteMilesToFeet = 5280.0;
inline constexpr double kMetresToNauticalMiles = 0.000539956803;
inline constexpr double kMetresToFeetAltitude = 3.2808399;
inline constexpr double kMetresToYards = 1.09361;

inline constexpr double kMetresPerSecondToMilesPerHour = 2.2369363;
inline constexpr double kMetresPerSecondToKilometresPerHour = 3.6;
inline constexpr double kMetresPerSecondToKnots = 1.94384449;
// Units per second for pace: statute miles, kilometres (divide by this), nautical miles.
inline constexpr double kMetresPerSecondToStatuteMilesPerSecond = 0.000621371192;
inline constexpr double kMetresPerKilometre = 1000.0;
inline constexpr double kMetresPerSecondToNauticalMilesPerSecond = 0.000539956803;

// Typed input back to metres.
inline constexpr double kStatuteMilesToMetres = 1609.344;
inline constexpr double kNauticalMilesToMetres = 1852.0;
inline constexpr double kFeetToMetres = 0.3048;

// Areas from square metres.
inline constexpr double kSquareMetresToSquareKilometres = 0.000001;
inline constexpr double kSquareMetresToSquareMiles = 3.861e-7;
inline constexpr double kSquareMetresToSquareFeet = 10.7639;
inline constexpr double kSquareMetresToSquareNauticalMiles = 2.9155335e-8;
inline constexpr double kSquareMetresToSquareYards = 1.19599;
inline constexpr double kSquareMetresToAcres = 0.000247104393;
inline constexpr double kSquareMetresToHectares = 0.0001;

// A full circle: 360 degrees or 6400 mils.
inline constexpr double kDegreesPerCircle = 360.0;
inline constexpr double kMilsPerCircle = 6400.0;

// 10 mph: above it the automatic display mode shows speed, at or below it pace.
inline constexpr double kAutoSpeedThresholdMetresPerSecond = 4.4704;
// Below this a pace would run to hours per unit and is shown as zero.
inline constexpr double kSlowestPaceSpeedMetresPerSecond = 0.3;

} // namespace velmora::UnitFactors
