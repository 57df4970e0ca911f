#pragma once

#include "Velmora/geodesy/Ellipsoid.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"

namespace velmora {

// The constants of the UTM series for one ellipsoid, worked out once so that a conversion run a
// million times does only the latitude-dependent part.
struct UTMSeriesConstants {
    explicit UTMSeriesConstants(const Ellipsoid& ellipsoid = Ellipsoid{});

    Ellipsoid ellipsoid;
    double a;   // semi-major axis, metres
    double e2;  // first eccentricity squared
    double ep2; // second eccentricity squared, e'² = e² / (1 − e²)
    double n;   // third flattening (a − b) / (a + b)
    // Meridional arc S(φ) = A'φ − B' sin 2φ + C' sin 4φ − D' sin 6φ + E' sin 8φ, metres.
    double arcA, arcB, arcC, arcD, arcE;
    // Footpoint latitude of the inverse: μ = M / muDivisor, φ1 = μ + Σ footK·sin(2kμ).
    double muDivisor;
    double foot2, foot4, foot6, foot8;
};

// Universal Transverse Mercator by the classic power series: the forward keeps the terms up to
// the fourth power of the longitude offset in northing and the third in easting, the inverse
// works from the footpoint latitude. Both are accurate to centimetres near the central meridian;
// the neglected terms grow with the fifth power of the offset and reach about a decimetre at the
// edge of a zone at the equator. Zones are plain 6-degree strips: no exceptions for Norway or
// Svalbard, and longitude 180 is zone 61. Pure functions of numbers, callable from any thread.
class UTMProjection {
  public:
    static constexpr double kScaleFactor = 0.9996;
    static constexpr double kFalseEastingMetres = 500000.0;
    static constexpr double kFalseNorthingSouthMetres = 10000000.0;

    // Zone of a longitude (degrees): trunc(λ/6) + 31 east of Greenwich, trunc((λ+180)/6) + 1 at
    // and west of it, so 0 is zone 31 and 180 is zone 61.
    static int zoneForLongitude(double longitude);
    // Central meridian of a zone, degrees: 6·zone − 183.
    static double centralMeridian(int zone);

    // Latitude band letter ('C'..'X' without I and O, 'A' below −84, 'Z' from 84 up to and
    // including the pole), or '\0' beyond 90 (or not a number). Lower bounds inclusive.
    static char bandForLatitude(double latitude);
    // Lower latitude of the band named by a letter (case-insensitive); 'A' is −90; any other
    // letter gives 0.
    static double bandLowerLatitude(char letter);

    // Meridional arc from the equator to latitude φ (radians), metres on the ellipsoid.
    static double meridionalArc(double latitudeRadians, const UTMSeriesConstants& constants);

    // Latitude and longitude (degrees, already on the ellipsoid's datum) to easting and northing
    // in `zone`; 10 000 000 m are added to the northing below the equator.
    static EastingNorthing forward(double latitude, double longitude, int zone,
                                   const UTMSeriesConstants& constants);
    // Easting and northing (metres) in `zone` back to latitude and longitude (degrees).
    static GeoCoordinate inverse(int zone, double easting, double northing, bool south,
                                 const UTMSeriesConstants& constants);
};

} // namespace velmora
