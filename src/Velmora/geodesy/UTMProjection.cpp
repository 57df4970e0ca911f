/*
 * Converts latitude and longitude to UTM easting and northing on a chosen ellipsoid and back, and
 * maps longitudes and latitudes to zone numbers and band letters. A UTMSeriesConstants is built
 * once per ellipsoid and passed to forward, inverse and meridionalArc, which read only its
 * precomputed coefficients. Forward calls meridionalArc for the northing on the central meridian
 * and adds the longitude-offset terms. Inverse turns the northing into a footpoint latitude
 * through muDivisor and the foot coefficients, then corrects latitude and longitude. Neither picks
 * a zone itself, so the caller takes it from zoneForLongitude and must hand the same zone back to
 * inverse.
 */
#include "Velmora/geodesy/UTMProjection.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

constexpr double kDegreesToRadians = std::numbers::pi / 180.0;
constexpr double kRadiansToDegrees = 180.0 / std::numbers::pi;

} // namespace

UTMSeriesConstants::UTMSeriesConstants(const Ellipsoid& ellipsoid_) : ellipsoid(ellipsoid_) {
    a = ellipsoid.axisMetres;
    const double b = ellipsoid.semiMinorAxisMetres();
    // e² comes from the semi-minor axis, so every coefficient below follows from a and b alone.
    e2 = 1.0 - (b / a) * (b / a);
    ep2 = e2 / (1.0 - e2);
    n = (a - b) / (a + b);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    // The arc series in the third flattening. B' is 3/2·a·n·((1 − n)(1 + 7/8·n²) + 55/64·n⁴) and
    // E' is 315/512·a·n⁴(1 − n): copies of this series that carry (1 − 7/8·n²) or 315/51 put the
    // northing off by up to 8 cm at 45 degrees.
    arcA = a * (1.0 - n) * (1.0 + 5.0 / 4.0 * n2 + 81.0 / 64.0 * n4);
    // The arc coefficients depend only on a and n, so latitude enters later only through the sines
    // in meridionalArc.
    arcB = 3.0 / 2.0 * a * n * ((1.0 - n) * (1.0 + 7.0 / 8.0 * n2) + 55.0 / 64.0 * n4);
    arcC = 15.0 / 16.0 * a * n2 * (1.0 - n) * (1.0 + 3.0 / 4.0 * n2);
    arcD = 35.0 / 48.0 * a * n3 * ((1.0 - n) + 11.0 / 16.0 * n2);
    arcE = 315.0 / 512.0 * a * n4 * (1.0 - n);

    const double e4 = e2 * e2, e6 = e4 * e2;
    // The inverse divides a meridian distance by this to get the rectifying latitude μ, the first
    // guess that the foot terms then correct.
    muDivisor = a * (1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0);
    const double root = std::sqrt(1.0 - e2);
    // e1 is algebraically equal to n, since √(1 − e²) is b/a, but it is computed here from e².
    const double e1 = (1.0 - root) / (1.0 + root);
    const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
    foot2 = 3.0 * e1 / 2.0 - 27.0 * e1_3 / 32.0;
    foot4 = 21.0 * e1_2 / 16.0 - 55.0 * e1_4 / 32.0;
    foot6 = 151.0 * e1_3 / 96.0;
    foot8 = 1097.0 * e1_4 / 512.0;
}

int UTMProjection::zoneForLongitude(double longitude) {
    // Kept within an int for any input (a longitude far outside the globe has no real zone).
    const auto toZone = [](double value) { return static_cast<int>(std::clamp(value, -1e6, 1e6)); };
    // NaN gives zone 0, which no real longitude produces.
    if (std::isnan(longitude)) return 0;
    // Strictly east of Greenwich: 13.4 gives trunc(2.23) + 31 = 33, and 180 gives 30 + 31 = 61.
    if (longitude > 0) return toZone(std::trunc(longitude / 6.0)) + 31;
    // Greenwich and westward: −74 gives trunc(106/6) = 17, so zone 18; 0 gives 30 + 1 = 31; −180
    // gives 1.
    return toZone(std::trunc((longitude + 180.0) / 6.0)) + 1;
}

// Zone 18 gives 108 − 183 = −75 and zone 33 gives 15, the middle of each 6-degree strip.
double UTMProjection::centralMeridian(int zone) { return 6.0 * zone - 183.0; }

char UTMProjection::bandForLatitude(double latitude) {
    // The pole itself belongs to band Z, the last band, so that its reference names a band.
    if (!(latitude <= 90.0)) return '\0';
    // NaN has already left through the first test, because every comparison with NaN is false; a
    // latitude below −90 still gets 'A'.
    if (latitude < -84.0) return 'A';
    if (latitude < -72.0) return 'C';
    if (latitude >= 84.0) return 'Z';
    if (latitude >= 72.0) return 'X';
    // 8-degree bands from −72 (D) to 72 (W), skipping I and O.
    static constexpr char kBands[] = "DEFGHJKLMNPQRSTUVW";
    // Latitude 40.7 gives floor(112.7/8) = 14, which is 'T'; 71.9 gives 17, which is 'W'.
    return kBands[static_cast<int>(std::floor((latitude + 72.0) / 8.0))];
}

// Mirrors the lower bounds used by bandForLatitude; 'N' and an unknown letter both give 0.
double UTMProjection::bandLowerLatitude(char letter) {
    switch (letter) {
    case 'A':
    case 'a':
        return -90.0;
    case 'C':
    case 'c':
        return -84.0;
    case 'D':
    case 'd':
        return -72.0;
    case 'E':
    case 'e':
        return -64.0;
    case 'F':
    case 'f':
        return -56.0;
    case 'G':
    case 'g':
        return -48.0;
    case 'H':
    case 'h':
        return -40.0;
    case 'J':
    case 'j':
        return -32.0;
    case 'K':
    case 'k':
        return -24.0;
    case 'L':
    case 'l':
        return -16.0;
    case 'M':
    case 'm':
        return -8.0;
    case 'N':
    case 'n':
        return 0.0;
    case 'P':
    case 'p':
        return 8.0;
    case 'Q':
    case 'q':
        return 16.0;
    case 'R':
    case 'r':
        return 24.0;
    case 'S':
    case 's':
        return 32.0;
    case 'T':
    case 't':
        return 40.0;
    case 'U':
    case 'u':
        return 48.0;
    case 'V':
    case 'v':
        return 56.0;
    case 'W':
    case 'w':
        return 64.0;
    case 'X':
    case 'x':
        return 72.0;
    case 'Z':
    case 'z':
        return 84.0;
    default:
        return 0.0;
    }
}

// An odd function of φ: 0 at the equator and negative south of it, which forward offsets with the
// false northing.
double UTMProjection::meridionalArc(double phi, const UTMSeriesConstants& c) {
    return c.arcA * phi - c.arcB * std::sin(2.0 * phi) + c.arcC * std::sin(4.0 * phi) -
           c.arcD * std::sin(6.0 * phi) + c.arcE * std::sin(8.0 * phi);
}

EastingNorthing UTMProjection::forward(double latitude, double longitude, int zone,
                                       const UTMSeriesConstants& c) {
    const double phi = latitude * kDegreesToRadians;
    // The offset from the central meridian of the given zone, in radians; it need not be the
    // longitude's own zone.
    const double p = (longitude - centralMeridian(zone)) * kDegreesToRadians;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const double nu = c.a / std::sqrt(1.0 - c.e2 * sinPhi * sinPhi);
    const double tan2 = (sinPhi * sinPhi) / (cosPhi * cosPhi);
    const double cos2 = cosPhi * cosPhi, cos3 = cos2 * cosPhi;
    const double ep2cos2 = c.ep2 * cos2;

    const double k0nu = kScaleFactor * nu;
    // k1 is the scaled arc, the whole northing when the point lies on the central meridian.
    const double k1 = meridionalArc(phi, c) * kScaleFactor;
    const double k2 = k0nu * sinPhi * cosPhi / 2.0;
    const double k3 = (k0nu * sinPhi * cos3 / 24.0) * (5.0 - tan2 + 9.0 * ep2cos2 + 4.0 * ep2cos2 * ep2cos2);
    const double k4 = k0nu * cosPhi;
    const double k5 = (k0nu * cos3 / 6.0) * (1.0 - tan2 + ep2cos2);

    const double p2 = p * p;
    EastingNorthing result;
    // The northing uses only even powers of the offset and the easting only odd ones, so points
    // mirrored across the central meridian share a northing and have eastings mirrored about 500
    // 000.
    result.northing = k1 + k2 * p2 + k3 * p2 * p2;
    // Only strictly negative latitudes get the false northing, so the equator keeps northing 0 and
    // stays north.
    if (latitude < 0) result.northing += kFalseNorthingSouthMetres;
    // On the central meridian p is 0, so the easting is exactly 500 000 m.
    result.easting = kFalseEastingMetres + k4 * p + k5 * p2 * p;
    return result;
}

GeoCoordinate UTMProjection::inverse(int zone, double easting, double northing, bool south,
                                     const UTMSeriesConstants& c) {
    // Undoes forward's offset: in the south a northing of 9 000 000 m is 1 000 000 m from the
    // equator, so the series works on a positive distance.
    const double fromEquator = south ? kFalseNorthingSouthMetres - northing : northing;
    const double m = fromEquator / kScaleFactor;
    const double mu = m / c.muDivisor;
    // The footpoint latitude is the latitude on the central meridian whose arc equals m.
    const double phi1 = mu + c.foot2 * std::sin(2.0 * mu) + c.foot4 * std::sin(4.0 * mu) +
                        c.foot6 * std::sin(6.0 * mu) + c.foot8 * std::sin(8.0 * mu);

    const double sin1 = std::sin(phi1), cos1 = std::cos(phi1);
    const double tan1 = sin1 / cos1;
    const double c1 = c.ep2 * cos1 * cos1;
    const double t1 = tan1 * tan1;
    const double w = 1.0 - c.e2 * sin1 * sin1;
    const double n1 = c.a / std::sqrt(w);
    const double r1 = c.a * (1.0 - c.e2) / (w * std::sqrt(w));
    // D is measured westward (false easting minus easting), hence the minus in the longitude.
    const double d = (kFalseEastingMetres - easting) / (n1 * kScaleFactor);
    const double d2 = d * d, d3 = d2 * d, d4 = d2 * d2, d5 = d4 * d, d6 = d4 * d2;

    const double phi =
        phi1 -
        (n1 * tan1 / r1) *
            (d2 / 2.0 - (5.0 + 3.0 * t1 + 10.0 * c1 - 4.0 * c1 * c1 - 9.0 * c.ep2) * d4 / 24.0 +
             (61.0 + 90.0 * t1 + 298.0 * c1 + 45.0 * t1 * t1 - 252.0 * c.ep2 - 3.0 * c1 * c1) * d6 / 720.0);
    const double dLambda =
        (d - (1.0 + 2.0 * t1 + c1) * d3 / 6.0 +
         (5.0 - 2.0 * c1 + 28.0 * t1 - 3.0 * c1 * c1 + 8.0 * c.ep2 + 24.0 * t1 * t1) * d5 / 120.0) /
        cos1;

    GeoCoordinate result;
    result.latitude = phi * kRadiansToDegrees;
    // The southern latitude was computed as its northern mirror and is flipped here.
    if (south) result.latitude = -result.latitude;
    // With easting 500 000, d is 0 and the longitude is the central meridian itself.
    result.longitude = centralMeridian(zone) - dLambda * kRadiansToDegrees;
    return result;
}

} // namespace velmora
