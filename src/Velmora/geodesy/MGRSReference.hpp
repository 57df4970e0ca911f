#pragma once

#include "Velmora/geodesy/UTMProjection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The letters and digits of a military grid reference, worked out from a UTM position, and the
// way back. Pure functions of numbers; the texts are made by FindCoordinates.
class MGRSReference {
  public:
    // Column letters by index: index 0 is the empty text, then A..Z without I and O (24).
    static constexpr const char* kColumnLetters[25] = {"",  "A", "B", "C", "D", "E", "F", "G", "H",
                                                       "J", "K", "L", "M", "N", "P", "Q", "R", "S",
                                                       "T", "U", "V", "W", "X", "Y", "Z"};
    // Row letters by index: "V" at both ends, so that index 0 (a northing just below a multiple
    // of 2 000 000 m in odd zones) reads "V".
    static constexpr const char* kRowLetters[21] = {"V", "A", "B", "C", "D", "E", "F", "G", "H", "J", "K",
                                                    "L", "M", "N", "P", "Q", "R", "S", "T", "U", "V"};

    // A reference is made from the easting and northing rounded to the metre, letters and
    // digits alike: taking the letters from the unrounded value would name the square below
    // for a position within half a metre under a square's edge while the digits already read
    // 00000, putting the reference 100 km off.
    static double referenceMetres(double metres);

    // Column of the 100 km square: trunc(E/100 000 + 8·((zone − 1) mod 3)) into the column list;
    // an index of 25 or more (or below 0) has no letter (empty text).
    static const char* columnLetter(int zone, double easting);
    // Row of the 100 km square: trunc(N/100 000 + 5·((zone − 1) mod 2) + 1) mod 20 into the row
    // list. Row letters repeat every 2 000 000 m of northing.
    static const char* rowLetter(int zone, double northing);
    // Easting or northing within the square, rounded to the metre: the last five digits of the
    // rounded value (123 456.7 gives 23457).
    static int squareDigits(double metres);
    // The "%05d" text of the rounded value, keeping only its last five characters.
    static std::string squareDigitsText(double metres);

    // Position of a letter in the column list (1..24) or the row list (first occurrence, so "V"
    // is 0); absent for a letter in neither. Case-insensitive.
    static std::optional<int> columnIndex(char letter);
    static std::optional<int> rowIndex(char letter);
    // Column offset of the inverse by zone mod 3: 0 → −16, 1 → 0, 2 → −8.
    static int columnOffset(int zone);

    struct UTMPosition {
        double easting = 0.0;
        double northing = 0.0;
        bool south = false;
    };
    // Northing of the lower edge of the band (latitude `bandLatitude`, degrees) near the square
    // that `letters` and the in-square easting name; 10 000 000 m are added below the equator.
    // The longitude used is the square's offset from the central meridian at one nautical mile
    // per minute of arc, which is close enough to pick the right 2 000 000 m repetition.
    static double bandNorthing(double bandLatitude, int zone, std::string_view letters, double squareEasting,
                               const UTMSeriesConstants& constants);
    // Zone, letters (band, column, row; case-insensitive) and the 5-digit easting and northing
    // back to a UTM position on the same ellipsoid. Of the squares the row letter names (one in
    // every 2 000 000 m of northing) the one nearest the middle of the band is taken. Absent when the letters
    // are fewer than three or the column or row letter is not in its list.
    static std::optional<UTMPosition> toUTM(int zone, std::string_view letters, double squareEasting,
                                            double squareNorthing, const UTMSeriesConstants& constants);
};

} // namespace velmora
