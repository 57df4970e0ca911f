#pragma once

#include <array>
#include <cstddef>

// The compiled-in datum and ellipsoid tables behind DatumManager. The ellipsoids are written
// here by hand; the datum rows are generated from the shared datum list by
// make_datum_table.py (next to this file) into DatumTable.cpp.
namespace velmora::detail {

struct EllipsoidRow {
    const char* name;
    double axisMetres;        // semi-major axis a
    double inverseFlattening; // 1/f as stored; the flattening used is 1 / this value
};

// The values every datum shift and every UTM and MGRS text of the system is computed with.
// WGS 84 carries 298.2572236 (seven decimals), not 298.257223563: the datum table is written
// with it, and the difference moves a UTM position by well under a millimetre.
inline constexpr std::array<EllipsoidRow, 23> kEllipsoidRows{{
    {"Airy 1830", 6377563.396, 299.3249646},
    {"Modified Airy", 6377340.189, 299.3249646},
    {"Australian National", 6378160.0, 298.25},
    {"Bessel 1841 (Namibia)", 6377483.865, 299.1528128},
    {"Bessel 1841", 6377397.155, 299.1528128},
    {"Clarke 1866", 6378206.4, 294.9786982},
    {"Clarke 1880", 6378249.145, 293.465},
    {"Everest (India 1830)", 6377276.345, 300.8017},
    {"Everest (Sabah Sarawak)", 6377298.556, 300.8017},
    {"Everest (India 1956)", 6377301.243, 300.8017},
    {"Everest (Malaysia 1969)", 6377295.664, 300.8017},
    {"Everest (Malay. & Sing)", 6377304.063, 300.8017},
    {"Everest (Pakistan)", 6377309.613, 300.8017},
    {"Modified Fischer 1960", 6378155.0, 298.3},
    {"Helmert 1906", 6378200.0, 298.3},
    {"Hough 1960", 6378270.0, 297.0},
    {"Indonesian 1974", 6378160.0, 298.247},
    {"International 1924", 6378388.0, 297.0},
    {"Krassovsky 1940", 6378245.0, 298.3},
    {"GRS 80", 6378137.0, 298.2572221},
    {"South American 1969", 6378160.0, 298.25},
    {"WGS 72", 6378135.0, 298.26},
    {"WGS 84", 6378137.0, 298.2572236},
}};

// Index of "WGS 84" in kEllipsoidRows.
inline constexpr std::size_t kWGS84EllipsoidIndex = 22;

struct DatumRow {
    const char* key;       // "datum name---region", UTF-8
    const char* ellipsoid; // a name of kEllipsoidRows
    std::size_t ellipsoidIndex;
    double dx, dy, dz; // metres, from the local datum to WGS 84 on earth-centred axes
};

inline constexpr std::size_t kDatumCount = 229;
// Row 0 is "WGS 1984---Global Definition".
extern const std::array<DatumRow, kDatumCount> kDatumRows;

} // namespace velmora::detail
