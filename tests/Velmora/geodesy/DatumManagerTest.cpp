/*
 * Tests the shared datum manager against its compiled datum and ellipsoid tables, a text list of
 * keys and a CSV reference. It then checks how the selected-datum setting is resolved, cached and
 * written back, and how positions are shifted between a datum and WGS 84. Every test runs through
 * DatumManagerTest, which clears the shared manager's cached-values flag before and after each
 * test and holds a ScopedSettings for the test's duration. Shift errors are measured in metres
 * with the flat factor kMetresPerDegree, with longitude differences scaled by the cosine of the
 * latitude. The shifts are checked by round trips, by bounds near the poles and the antimeridian,
 * and against PROJ's Molodensky operation built by ProjMolodensky.
 */
#include "Velmora/geodesy/DatumManager.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"

#include "Platform/FileUtil.hpp"
#include "Platform/Log.hpp"
#include "Velmora/geodesy/detail/DatumTable.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr double kMetresPerDegree = 111320.0; // at the equator; enough to read errors in metres

// Reads the file line by line and keeps only non-empty lines, so a trailing newline or a blank
// line adds no entry. A file that cannot be opened gives an empty vector.
std::vector<std::string> lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

// Splits on every comma with no quoting, so a field that contains a comma is split as well. "a,,b"
// gives three fields with an empty middle one, while a trailing comma adds no empty field, because
// the last getline finds nothing to read.
std::vector<std::string> splitCommas(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, ',');)
        fields.push_back(field);
    return fields;
}

// Resets the shared manager's cache around a test, so one test's datum does not leak.
class DatumManagerTest : public ::testing::Test {
  protected:
    // Clearing the flag on both sides means the first selected-axis read in each test loads the
    // stored setting instead of a value cached by an earlier test.
    void SetUp() override { DatumManager::shared().setValuesUpdated(false); }
    void TearDown() override { DatumManager::shared().setValuesUpdated(false); }
    ScopedSettings settings;
    // This is a reference to the process-wide instance, so any state one test leaves is visible to
    // the next unless SetUp clears it.
    DatumManager& manager = DatumManager::shared();
};

TEST_F(DatumManagerTest, KeysAreThoseOfTheDatumListInOrder) {
    const auto expected = lines(testing::testData("datum-keys-in-order.txt"));
    // The count is checked first, so a missing or truncated data file fails here instead of
    // producing a long list comparison.
    ASSERT_EQ(expected.size(), 229u);
    EXPECT_EQ(manager.datumAndRegions(), expected);
    // datums() is keyed by datum key, so its size equals the list length only when no key repeats,
    // and each key maps to itself.
    EXPECT_EQ(manager.datums().size(), 229u) << "keys are unique";
    EXPECT_EQ(manager.datums().at("Tokyo---Japan"), "Tokyo---Japan");
    int withDegreeSlip = 0;
    // find matches the raw bytes of "ø", so this count depends on the source and the data file
    // using the same encoding.
    for (const auto& key : expected)
        withDegreeSlip += key.find("ø") != std::string::npos;
    EXPECT_EQ(withDegreeSlip, 6) << "the six keys with ø are kept as they stand";
}

TEST_F(DatumManagerTest, EveryRowNamesAKnownEllipsoidAtItsIndex) {
    // For each compiled row, the ellipsoid index must be in range and must point at the row with
    // the same name. Lookups by datum must also give the same axis and flattening as lookups by
    // that ellipsoid.
    for (const auto& row : detail::kDatumRows) {
        SCOPED_TRACE(row.key);
        ASSERT_LT(row.ellipsoidIndex, detail::kEllipsoidRows.size());
        EXPECT_STREQ(detail::kEllipsoidRows[row.ellipsoidIndex].name, row.ellipsoid);
        EXPECT_EQ(manager.getAxisFromDatum(row.key), manager.getAxisFromEllipsoid(row.ellipsoid));
        EXPECT_EQ(manager.getFlatteningFromDatum(row.key), manager.getFlatteningFromEllipsoid(row.ellipsoid));
    }
}

TEST_F(DatumManagerTest, EllipsoidTable) {
    struct Case {
        const char* name;
        double a;
        double inverseF;
    };
    const Case cases[] = {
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
    };
    // The case list must cover every ellipsoid row, so a row added to the table without a case
    // here fails this test.
    ASSERT_EQ(std::size(cases), detail::kEllipsoidRows.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager.getAxisFromEllipsoid(c.name), c.a);
        // Flattening is stored as 1/f and compared exactly, so the table value must come from the
        // same division 1.0 / inverse flattening to match bit for bit.
        EXPECT_EQ(manager.getFlatteningFromEllipsoid(c.name), 1.0 / c.inverseF);
    }
    // WGS 84 keeps its seven-decimal inverse flattening, and the defaults are WGS 84.
    EXPECT_EQ(manager.getDefaultAxis(), 6378137.0);
    // GRS 80 (298.2572221) and WGS 84 (298.2572236) share the axis and differ only in this last
    // digit group of the inverse flattening.
    EXPECT_EQ(manager.getDefaultFlattening(), 1.0 / 298.2572236);
    EXPECT_EQ(DatumManager::kWGS84Ellipsoid.flattening, 1.0 / 298.2572236);
    // An unknown ellipsoid reads as WGS 84.
    EXPECT_EQ(manager.getAxisFromEllipsoid("Nowhere 1900"), 6378137.0);
}

TEST_F(DatumManagerTest, TellingRowsAreExact) {
    struct Case {
        const char* key;
        const char* ellipsoid;
        double dx, dy, dz;
    };
    // These rows have whole-metre translations, which is what allows exact equality on dx, dy and
    // dz.
    const Case cases[] = {
        {"WGS 1984---Global Definition", "WGS 84", 0, 0, 0},
        {"WGS 1972---Global Definition", "WGS 72", 0, 0, 0},
        {"SVY21---Singapore TM", "WGS 84", 0, 0, 0},
        {"North American 1927---MEAN FOR CONUS", "Clarke 1866", -8, 160, 176},
        {"North American 1983---Aleutian Ids", "GRS 80", -2, 0, 4},
        {"European 1950---MEAN FOR Austria; Belgium; Denmark; Finland; France; W Germany; Gibraltar; Greece; "
         "Italy; Luxembourg; Netherlands; Norway; Portugal; Spain; Sweden; Switzerland",
         "International 1924", -87, -98, -121},
        {"Ordnance Survey Great Britain 1936---England; Isle of Man; Wales", "Airy 1830", 371, -111, 434},
        {"Hermannskogel Datum---Croatia -Serbia  Bosnia-Herzegovina", "Bessel 1841 (Namibia)", 653, -212,
         449},
        {"Herat North---Afghanistan", "International 1924", -333, -222, 114},
        {"Tokyo---Japan", "Bessel 1841", -148, 507, 685},
        {"Australian Geodetic 1984---Australia; Tasmania", "Australian National", -134, -48, 149},
        {"Geodetic Datum 1949---New Zealand", "International 1924", 84, -22, 209},
        {"Pulkovo 1942---Russia", "Krassovsky 1940", 28, -130, -95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(manager.hasDatum(c.key));
        EXPECT_EQ(manager.getEllipsoidFromDatum(c.key), c.ellipsoid);
        EXPECT_EQ(manager.getDxFromDatum(c.key), c.dx);
        EXPECT_EQ(manager.getDyFromDatum(c.key), c.dy);
        EXPECT_EQ(manager.getDzFromDatum(c.key), c.dz);
    }
    // The WGS 84 key leads the list, matching the single row of the first section checked in
    // DatumScreenSections.
    EXPECT_EQ(manager.datumAndRegions().front(), DatumManager::kWGS84Key);
}

// The compiled-in rows are generated from data/datums.csv; a stale generation shows here.
TEST_F(DatumManagerTest, CompiledRowsMatchTheSharedList) {
    // The file has a header line plus one line per datum, hence 230 lines for 229 datums. File
    // line i holds list entry i-1.
    const auto csv = lines(testing::referenceData("datums.csv"));
    ASSERT_EQ(csv.size(), 230u);
    for (std::size_t i = 1; i < csv.size(); ++i) {
        const auto fields = splitCommas(csv[i]);
        // Only the first five fields are read: key, ellipsoid name, dx, dy and dz. Because
        // splitCommas ignores quoting, a key containing a comma would shift every later field.
        ASSERT_GE(fields.size(), 5u) << csv[i];
        SCOPED_TRACE(fields[0]);
        EXPECT_EQ(manager.datumAndRegions()[i - 1], fields[0]);
        EXPECT_EQ(manager.getEllipsoidFromDatum(fields[0]), fields[1]);
        // stod parses the CSV text, and exact equality holds when the compiled constant was
        // written from the same decimal text.
        EXPECT_EQ(manager.getDxFromDatum(fields[0]), std::stod(fields[2]));
        EXPECT_EQ(manager.getDyFromDatum(fields[0]), std::stod(fields[3]));
        EXPECT_EQ(manager.getDzFromDatum(fields[0]), std::stod(fields[4]));
    }
}

// An unknown key reads as WGS 84 in the scalar lookups, but datumParameters and
// convertBetweenDatums return empty results, so callers can tell a fallback from a real match.
TEST_F(DatumManagerTest, UnknownKeysReadAsWGS84) {
    EXPECT_EQ(manager.getEllipsoidFromDatum("Atlantis 1700---Atlantis"), "WGS 84");
    EXPECT_EQ(manager.getDxFromDatum("Atlantis 1700---Atlantis"), 0.0);
    EXPECT_FALSE(manager.datumParameters("Atlantis 1700---Atlantis"));
    EXPECT_FALSE(manager.convertBetweenDatums({10, 10}, "Atlantis 1700---Atlantis", DatumManager::kWGS84Key));
}

TEST_F(DatumManagerTest, MissingOrUnknownSettingResolvesToWGS84AndIsWrittenBack) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool logged;
    };
    // The three cases are: nothing stored, a key not in the list, and a datum name without its
    // "---region" part. Only the two stored values are expected to show up in the log.
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"unknown key", std::string("Atlantis 1700---Atlantis"), true},
        {"key without region", std::string("Tokyo"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own settings scope and a cleared cache, so the value written back by
        // one case is not what the next case reads.
        ScopedSettings scoped;
        manager.setValuesUpdated(false);
        if (c.stored) UserDefaults::setString(*c.stored, SettingsKey::selectedDatum);
        LogCapture log;
        const GeoCoordinate positions[] = {{0, 0}, {51.5, -0.12}, {-33.9, 151.2}, {89.9, 179.9}};
        for (const auto p : positions) {
            // With WGS 84 resolved, each of the four conversions must return its input exactly,
            // including at (89.9, 179.9).
            EXPECT_EQ(manager.selectedLatitudeFromDefaultLat(p.latitude, p.longitude), p.latitude);
            EXPECT_EQ(manager.selectedLongitudeFromDefaultLat(p.latitude, p.longitude), p.longitude);
            EXPECT_EQ(manager.defaultLatitudeFromSelectedLat(p.latitude, p.longitude), p.latitude);
            EXPECT_EQ(manager.defaultLongitudeFromSelectedLat(p.latitude, p.longitude), p.longitude);
        }
        // Resolving the setting also stores the WGS 84 key back, so the next read finds a valid
        // key.
        EXPECT_EQ(UserDefaults::checkStringDefaults(SettingsKey::selectedDatum), DatumManager::kWGS84Key);
        EXPECT_EQ(manager.getSelectedAxis(), 6378137.0);
        EXPECT_EQ(log.contains("Atlantis") || log.contains("Tokyo"), c.logged);
    }
}

TEST_F(DatumManagerTest, SelectedAxisIsCachedUntilClearedAndFollowsTheSetting) {
    // SetUp cleared the flag, so this first read loads Tokyo's Bessel 1841 axis from the setting
    // just written.
    UserDefaults::setString("Tokyo---Japan", SettingsKey::selectedDatum);
    EXPECT_EQ(manager.getSelectedAxis(), 6377397.155);
    EXPECT_EQ(manager.getSelectedFlattening(), 1.0 / 299.1528128);
    // A read sets the flag, marking the selected ellipsoid values as cached.
    EXPECT_TRUE(manager.valuesUpdated());

    // Picking a row on the datum screen stores name---region and clears the cache.
    manager.selectDatum("Pulkovo 1942", "Russia");
    // selectDatum clears the flag as well as storing the joined "name---region" key.
    EXPECT_FALSE(manager.valuesUpdated());
    EXPECT_EQ(UserDefaults::checkStringDefaults(SettingsKey::selectedDatum), "Pulkovo 1942---Russia");
    EXPECT_EQ(manager.getSelectedAxis(), 6378245.0);

    // A datum chosen elsewhere (another device, one command) is not shown with the old ellipsoid.
    UserDefaults::setString("Ordnance Survey Great Britain 1936---England", SettingsKey::selectedDatum);
    // The flag is still set from the previous read when the setting changes underneath it. The new
    // axis must still appear, so a set flag alone does not decide whether the cache is used.
    EXPECT_EQ(manager.getSelectedAxis(), 6377563.396);
    EXPECT_EQ(manager.selectedDatumKey(), "Ordnance Survey Great Britain 1936---England");
}

TEST_F(DatumManagerTest, GeneralConversionNamesTheTwoDatums) {
    UserDefaults::setString("North American 1927---MEAN FOR CONUS", SettingsKey::selectedDatum);
    const GeoCoordinate p{40.0, -100.0};
    const auto toSelected = manager.selectedFromDefault(p);
    const auto toDefault = manager.defaultFromSelected(p);
    // The general conversion names its datums "default" and "selected". It must give exactly what
    // selectedFromDefault and defaultFromSelected give, and an empty source name is treated like
    // "default".
    EXPECT_EQ(manager.datumLatitudeConvertLat(p.latitude, p.longitude, 0, "default", "selected"),
              toSelected.latitude);
    EXPECT_EQ(manager.datumLongitudeConvertLat(p.latitude, p.longitude, 0, "default", "selected"),
              toSelected.longitude);
    EXPECT_EQ(manager.datumLatitudeConvertLat(p.latitude, p.longitude, 0, "", "selected"),
              toSelected.latitude);
    EXPECT_EQ(manager.datumLatitudeConvertLat(p.latitude, p.longitude, 0, "selected", "default"),
              toDefault.latitude);
    EXPECT_EQ(manager.datumLongitudeConvertLat(p.latitude, p.longitude, 0, "selected", "default"),
              toDefault.longitude);
    // NAD 27 positions in the United States lie some tens of metres from WGS 84.
    const double metres = std::hypot(toSelected.latitude - p.latitude,
                                     (toSelected.longitude - p.longitude) * std::cos(40.0 * M_PI / 180)) *
                          kMetresPerDegree;
    // The shift is measured with the longitude difference scaled by cos 40°. It must land between
    // 10 m and 200 m, which rules out both a missing shift and a gross one.
    EXPECT_GT(metres, 10.0);
    EXPECT_LT(metres, 200.0);
}

// Forward and back are two separate first-order transformations; what is left over is second
// order in the size of the change (translation plus the change of axis and of flattening times
// the axis; a few times its square over the earth's radius): within a few centimetres for the
// common datums, about two metres for the 2.2 km of Kusaie Astro 1951.
TEST_F(DatumManagerTest, RoundTripThroughEveryDatumIsSecondOrderInTheShift) {
    // A fixed seed makes failures reproducible. Latitudes stop at ±75° so the cosine scaling of
    // longitude errors stays meaningful.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(-75.0, 75.0), longitude(-180.0, 180.0);
    for (const auto& key : manager.datumAndRegions()) {
        SCOPED_TRACE(key);
        const auto datum = *manager.datumParameters(key);
        const double a = DatumManager::kWGS84Ellipsoid.axisMetres;
        // change is the translation length plus |Δa| plus a·|Δf|, in metres. For Tokyo:
        // √(148²+507²+685²) ≈ 865, plus 739.8 for Δa, plus about 64 for a·Δf, gives about 1669.
        // The bound is then 5·1669²/6378137 + 0.001 ≈ 2.18 m.
        const double change =
            std::sqrt(datum.dx * datum.dx + datum.dy * datum.dy + datum.dz * datum.dz) +
            std::fabs(datum.ellipsoid.axisMetres - a) +
            a * std::fabs(datum.ellipsoid.flattening - DatumManager::kWGS84Ellipsoid.flattening);
        // The 1 mm term keeps the bound above zero for datums with no change at all, such as WGS
        // 1984, where the squared term is 0.
        const double bound = 5.0 * change * change / a + 0.001;
        for (int i = 0; i < 50; ++i) {
            const GeoCoordinate p{latitude(random), longitude(random)};
            const auto back = datum.toWGS84(datum.fromWGS84(p));
            const double metres =
                std::hypot(back.latitude - p.latitude,
                           (back.longitude - p.longitude) * std::cos(p.latitude * M_PI / 180)) *
                kMetresPerDegree;
            ASSERT_LT(metres, bound) << "at " << p.latitude << ", " << p.longitude;
        }
    }

    struct Case {
        const char* key;
        GeoCoordinate position;
    };
    const Case cases[] = {
        {"North American 1927---MEAN FOR CONUS", {39.7392, -104.9903}},
        {"North American 1927---MEAN FOR CONUS", {25.76, -80.19}},
        {"Ordnance Survey Great Britain 1936---England", {51.5, -0.12}},
        {"European 1950---Western Europe", {48.85, 2.35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // This second pass goes through the stored setting and the manager's selected-datum path
        // instead of the datum parameters directly.
        UserDefaults::setString(c.key, SettingsKey::selectedDatum);
        const auto there = manager.selectedFromDefault(c.position);
        const auto back = manager.defaultFromSelected(there);
        // 0.05 / kMetresPerDegree degrees is 5 cm of latitude. Applied to longitude, the same
        // tolerance is tighter than 5 cm away from the equator.
        EXPECT_NEAR(back.latitude, c.position.latitude, 0.05 / kMetresPerDegree);
        EXPECT_NEAR(back.longitude, c.position.longitude, 0.05 / kMetresPerDegree);
    }
}

// Near a pole the longitude term of a shift divides by cos φ and the latitude can step over the
// pole; near the antimeridian the longitude steps past ±180. Every shifted position stays on
// the globe, and its UTM zone is one of the 60.
TEST_F(DatumManagerTest, ShiftsNearThePolesAndTheAntimeridianStayOnTheGlobe) {
    // The positions include exact ±90 and -180, and points within a fraction of a millimetre to
    // metres of the poles and of ±180.
    const GeoCoordinate positions[] = {
        {90, 0},       {-90, 0},  {89.99999, 45},  {-89.99999, -135}, {89.9999999999, 179.9999999},
        {0, 179.9999}, {0, -180}, {45, 179.99999}, {-45, -179.99999}, {89.999, -179.999},
    };
    int shifts = 0;
    for (const auto& key : manager.datumAndRegions()) {
        const auto datum = *manager.datumParameters(key);
        for (const auto& p : positions) {
            // Both directions are applied to each datum and position, since either can step over a
            // pole or across ±180.
            for (const auto shifted : {datum.fromWGS84(p), datum.toWGS84(p)}) {
                SCOPED_TRACE(key + " at " + std::to_string(p.latitude) + ", " + std::to_string(p.longitude));
                ++shifts;
                ASSERT_GE(shifted.latitude, -90.0);
                ASSERT_LE(shifted.latitude, 90.0);
                ASSERT_GE(shifted.longitude, -180.0);
                // The upper bound is strict, so a longitude of exactly 180 must come out wrapped
                // to -180.
                ASSERT_LT(shifted.longitude, 180.0);
                const int zone = UTMProjection::zoneForLongitude(shifted.longitude);
                ASSERT_GE(zone, 1);
                ASSERT_LE(zone, 60);
            }
        }
    }
    // 229 datums × 10 positions × 2 directions gives 4580 shifts, so more than 4000 shows that no
    // loop was skipped.
    EXPECT_GT(shifts, 4000);
    // The texts made from such positions have a real zone too.
    UserDefaults::setString("Tokyo---Japan", SettingsKey::selectedDatum);
    const auto text = ConvertCoordinates::convertLat(89.99999, 45, 4);
    ASSERT_TRUE(text);
    // The returned text begins with the zone number, which stoi reads up to the first non-digit.
    const int zone = std::stoi(*text);
    EXPECT_GE(zone, 1);
    EXPECT_LE(zone, 60);
}

TEST_F(DatumManagerTest, SameTranslationDifferentEllipsoidMovesLittle) {
    struct Case {
        const char* key;
        double maxMetres;
    };
    // GRS 80 differs from WGS 84 only in the flattening (by 1.5e-9 relative).
    const Case cases[] = {{"North American 1983---CONUS", 0.001}, {"SVY21---Singapore TM", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        UserDefaults::setString(c.key, SettingsKey::selectedDatum);
        for (const GeoCoordinate p : {GeoCoordinate{0, 0}, GeoCoordinate{45, -90}, GeoCoordinate{-60, 120}}) {
            const auto moved = manager.selectedFromDefault(p);
            EXPECT_LE(std::fabs(moved.latitude - p.latitude) * kMetresPerDegree, c.maxMetres);
            EXPECT_LE(std::fabs(moved.longitude - p.longitude) * kMetresPerDegree, c.maxMetres);
        }
    }
}

TEST_F(DatumManagerTest, ConversionBetweenTwoDatumsGoesThroughWGS84) {
    const GeoCoordinate p{35.68, 139.76};
    const auto tokyo = *manager.datumParameters("Tokyo---Japan");
    // A conversion from one datum to WGS 84 must equal that datum's own toWGS84, bit for bit.
    const auto viaKeys = manager.convertBetweenDatums(p, "Tokyo---Japan", DatumManager::kWGS84Key);
    ASSERT_TRUE(viaKeys);
    EXPECT_EQ(*viaKeys, tokyo.toWGS84(p));
    // Converting to the same key returns the input exactly, not the slightly-off result of a round
    // trip.
    EXPECT_EQ(manager.convertBetweenDatums(p, "Tokyo---Japan", "Tokyo---Japan"), p);
    const auto pulkovo = *manager.datumParameters("Pulkovo 1942---Russia");
    // Between two local datums, the path is source toWGS84 followed by target fromWGS84, with no
    // direct shortcut.
    EXPECT_EQ(manager.convertBetweenDatums(p, "Tokyo---Japan", "Pulkovo 1942---Russia"),
              pulkovo.fromWGS84(tokyo.toWGS84(p)));
}

TEST_F(DatumManagerTest, DatumScreenSections) {
    const auto sections = manager.datumChoiceSections();
    // The first section holds only WGS 1984. The second holds the other 228 rows, ordered by
    // name---region with case ignored.
    ASSERT_EQ(sections.size(), 2u);
    ASSERT_EQ(sections[0].size(), 1u);
    EXPECT_EQ(sections[0][0].name, "WGS 1984");
    EXPECT_EQ(sections[0][0].region, "Global Definition");
    ASSERT_EQ(sections[1].size(), 228u);
    for (std::size_t i = 1; i < sections[1].size(); ++i) {
        std::string a = sections[1][i - 1].name + "---" + sections[1][i - 1].region;
        std::string b = sections[1][i].name + "---" + sections[1][i].region;
        for (auto& ch : a)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (auto& ch : b)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_LE(a, b);
    }
    // "DOS 1968" sorts among the D rows although it is written in capitals.
    EXPECT_EQ(sections[1].front().name, "Adindan");
    // The index titles run from A to Z, matching the first letters of the sorted second section.
    const auto titles = manager.datumChoiceIndexTitles();
    EXPECT_EQ(titles.front(), "A");
    EXPECT_EQ(titles.back(), "Z");
}

// PROJ's Molodensky operation (the full, not the abridged, form) is an independent
// implementation of the same transformation.
class ProjMolodensky {
  public:
    // Builds a PROJ molodensky definition from the source axis and inverse flattening, the
    // differences da and df to the target, and the translation. df uses %.17g because it is a tiny
    // difference: about -1.0e-5 from WGS 84 to Bessel 1841.
    ProjMolodensky(const Ellipsoid& source, const Ellipsoid& target, double dx, double dy, double dz)
        : context_(proj_context_create(), proj_context_destroy) {
        char definition[512];
        std::snprintf(definition, sizeof definition,
                      "+proj=molodensky +a=%.6f +rf=%.10f +da=%.6f +df=%.17g +dx=%.4f +dy=%.4f +dz=%.4f",
                      source.axisMetres, 1.0 / source.flattening, target.axisMetres - source.axisMetres,
                      target.flattening - source.flattening, dx, dy, dz);
        // proj_create gives null for a definition it rejects, and ok() reports that.
        pj_.reset(proj_create(context_.get(), definition));
    }
    bool ok() const { return pj_ != nullptr; }
    GeoCoordinate apply(GeoCoordinate p) const {
        // PROJ takes longitude first and in radians. The result is converted back to degrees and
        // reordered to latitude first.
        PJ_COORD in = proj_coord(proj_torad(p.longitude), proj_torad(p.latitude), 0, 0);
        const PJ_COORD out = proj_trans(pj_.get(), PJ_FWD, in);
        return {proj_todeg(out.lp.phi), proj_todeg(out.lp.lam)};
    }

  private:
    std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context_;
    // pj_ is declared after context_, so it is destroyed first, while its context still exists.
    std::unique_ptr<PJ, decltype(&proj_destroy)> pj_{nullptr, proj_destroy};
};

TEST_F(DatumManagerTest, ShiftsAgreeWithPROJMolodensky) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> latitude(-80.0, 80.0), longitude(-180.0, 180.0);
    const auto& keys = manager.datumAndRegions();
    double worst = 0;
    int compared = 0;
    // Every seventh datum and the telling ones, both directions.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& key = keys[i];
        // The loop keeps every seventh datum plus four chosen ones and skips the rest.
        if (i % 7 != 0 && key != "Tokyo---Japan" && key != "North American 1927---MEAN FOR CONUS" &&
            key != "Pulkovo 1942---Russia" &&
            key != "Hermannskogel Datum---Croatia -Serbia  Bosnia-Herzegovina")
            continue;
        SCOPED_TRACE(key);
        const auto datum = *manager.datumParameters(key);
        // toLocal runs from WGS 84 to the datum's ellipsoid with the negated translation, matching
        // fromWGS84. toWGS84 runs the other way, matching the manager's toWGS84.
        const ProjMolodensky toLocal(DatumManager::kWGS84Ellipsoid, datum.ellipsoid, -datum.dx, -datum.dy,
                                     -datum.dz);
        const ProjMolodensky toWGS84(datum.ellipsoid, DatumManager::kWGS84Ellipsoid, datum.dx, datum.dy,
                                     datum.dz);
        ASSERT_TRUE(toLocal.ok() && toWGS84.ok());
        for (int n = 0; n < 40; ++n) {
            const GeoCoordinate p{latitude(random), longitude(random)};
            const auto ours = datum.fromWGS84(p);
            const auto theirs = toLocal.apply(p);
            const auto oursBack = datum.toWGS84(p);
            const auto theirsBack = toWGS84.apply(p);
            // Both directions are compared at the same random position.
            for (const auto& [a, b] : {std::pair{ours, theirs}, std::pair{oursBack, theirsBack}}) {
                const double metres =
                    std::hypot(a.latitude - b.latitude,
                               (a.longitude - b.longitude) * std::cos(p.latitude * M_PI / 180)) *
                    kMetresPerDegree;
                worst = std::max(worst, metres);
                ++compared;
            }
        }
    }
    // Indices 0, 7, …, 224 give 33 datums. With 40 positions and 2 directions each, that alone is
    // 2640 comparisons.
    EXPECT_GT(compared, 2000);
    EXPECT_LT(worst, 0.001) << "largest difference from PROJ in metres";
    // The worst difference is printed on every run, not only when the test fails.
    std::cout << "[ figures  ] datum shifts vs PROJ Molodensky: " << compared
              << " shifts, largest difference " << worst << " m\n";
}

} // namespace
} // namespace velmora
