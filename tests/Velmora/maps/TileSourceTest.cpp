/*
 * Checks how a map source turns a title or custom template plus x, y and zoom into a download URL
 * and a store path. A helper points every provider at one host with valid keys. The built-in cases
 * then pin each service's URL layout, and the rotation test pins how subdomains and server numbers
 * repeat. Other tests show that hosts and keys come only from settings and are refused when
 * malformed, that custom templates parse, render and flip, and that bad templates and folders give
 * nothing. The last tests pin the maximum zoom per title, tile sizes and the zoom level for a map
 * scale.
 */
#include "Velmora/maps/TileSource.hpp"
#include "Velmora/maps/CustomMapTemplates.hpp"
#include "Velmora/maps/TileOverlay.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/model/detail/TileURLTemplate.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Text = std::optional<std::string>;

// Test keys with the lengths and characters the trailing notes give. The refusal cases below
// shorten one by a character or give another one a bad character or query text.
constexpr const char* kMapTilerKey = "A1b2C3d4E5f6G7h8I9j0";                                // 20
constexpr const char* kTomTomKey = "abcdefghijklmnopqrstuvwxyz012345";                      // 32
constexpr const char* kThunderforestKey = "0123456789abcdef0123456789ABCDEF";               // 32 hex
constexpr const char* kAccuTerraKey = "k1234567890123456789012345678901234567890123456789"; // 50

// Every provider pointed at one host, as the tests' tile server stands in for all of them.
void pointProvidersAt(const std::string& base) {
    // These hosts take the base as it is. The four set below carry a subdomain placeholder
    // instead.
    for (const char* key :
         {SettingsKey::tileHostVelmora, SettingsKey::tileHostVelmoraFiles, SettingsKey::tileHostMapTiler,
          SettingsKey::tileHostTomTom, SettingsKey::tileHostOpenSeaMap, SettingsKey::tileHostUSGS,
          SettingsKey::tileHostAccuTerra, SettingsKey::tileHostArcGIS})
        UserDefaults::setString(base, key);
    // "{s}" and "s{s}" are replaced per request, which the rotation test sees as a letter or a
    // server number in the URL.
    UserDefaults::setString(base + "/{s}", SettingsKey::tileHostOpenStreetMap);
    UserDefaults::setString(base + "/{s}", SettingsKey::tileHostOpenTopoMap);
    UserDefaults::setString(base + "/{s}", SettingsKey::tileHostThunderforest);
    UserDefaults::setString(base + "/s{s}", SettingsKey::tileHostMapQuest);
    UserDefaults::setString(kMapTilerKey, SettingsKey::tileKeyMapTiler);
    UserDefaults::setString(kTomTomKey, SettingsKey::tileKeyTomTom);
    UserDefaults::setString(kThunderforestKey, SettingsKey::tileKeyThunderforest);
    // Both key settings of this provider get the same key. A third title of the provider still
    // counts as having no key of its own below.
    UserDefaults::setString(kAccuTerraKey, SettingsKey::tileKeyAccuTerraOutdoor);
    UserDefaults::setString(kAccuTerraKey, SettingsKey::tileKeyAccuTerraSatellite);
}

// Each case pairs a title and tile with its expected URL and store path. The store path is always
// maps/<folder>/z/x/y, while the URL follows each service's own layout.
TEST(TileSource, BuiltInPathsAndStorePaths) {
    ScopedSettings settings;
    pointProvidersAt("http://h");
    struct Case {
        std::string title;
        std::int64_t x, y, z;
        Text url;
        std::string path;
    };
    // One satellite title changes at zoom 14 from a png path on the main host to a keyed @2x jpg,
    // and its store path takes .jpg from then on. Another keyed satellite service returns .jpg but
    // is stored as .png. The Topo title is stored under a Terrain folder. For the y-first
    // services, x 7 and y 9 give .../5/9/7 in the URL but 5/7/9 in the store path.
    const std::vector<Case> cases = {
        {"Velmora Street Maps", 4, 5, 3, "http://h/api/maps/openStreets/3/4/5.png",
         "maps/Velmora Street Maps/3/4/5.png"},
        {"Velmora Topo Maps", 4, 5, 3, "http://h/api/maps/topo/3/4/5.png",
         "maps/Velmora Terrain Maps/3/4/5.png"},
        {"Velmora Satellite Maps", 10, 20, 13, "http://h/api/maps/satellite-hybrid/13/10/20.png",
         "maps/Velmora Satellite Maps/13/10/20.png"},
        {"Velmora Satellite Maps", 10, 20, 14,
         std::string("http://h/maps/hybrid/256/14/10/20@2x.jpg?key=") + kMapTilerKey,
         "maps/Velmora Satellite Maps/14/10/20.jpg"},
        {"Velmora Maps", 1, 2, 3, "http://h/api/maps/darkVelmora/3/1/2.png", "maps/Velmora Maps/3/1/2.png"},
        {"NOAA Nautical Charts", 1, 2, 3, "http://h/maps/noaa/3/1/2.png",
         "maps/NOAA Nautical Charts/3/1/2.png"},
        {"FAA IFR - Low", 1, 2, 3, "http://h/maps/faaIFR-Low/3/1/2.png", "maps/FAA IFR - Low/3/1/2.png"},
        {"TomTom Satellite Maps", 1, 2, 3,
         std::string("http://h/map/1/tile/sat/main/3/1/2.jpg?key=") + kTomTomKey,
         "maps/TomTom Satellite Maps/3/1/2.png"},
        {"Open Sea Maps", 1, 2, 3, "http://h/seamark/3/1/2.png", "maps/Open Sea Maps/3/1/2.png"},
        // The y-first services: row before column.
        {"USGS Topo Maps", 7, 9, 5, "http://h/USGSTopo/MapServer/tile/5/9/7",
         "maps/USGS Topo Maps/5/7/9.png"},
        {"USGS Satellite Topo Maps", 7, 9, 5, "http://h/USGSImageryTopo/MapServer/tile/5/9/7",
         "maps/USGS Satellite Topo Maps/5/7/9.png"},
        {"ESRI World Navigation Charts", 7, 9, 5,
         "http://h/Specialty/World_Navigation_Charts/MapServer/tile/5/9/7.png",
         "maps/ESRI World Navigation Charts/5/7/9.png"},
        {"Thunderforest Outdoor Maps", 1, 2, 3,
         std::string("http://h/a/outdoors/3/1/2.png?apikey=") + kThunderforestKey,
         "maps/Thunderforest Outdoor Maps/3/1/2.png"},
        {"AccuTerra Satellite Maps", 1, 2, 3,
         std::string("http://h/v1/raster/esri-world-imagery/3/1/2.jpg?key=") + kAccuTerraKey,
         "maps/AccuTerra Satellite Maps/3/1/2.png"},
        // No key of its own set: no URL, only stored tiles.
        {"AccuTerra Topo Maps", 1, 2, 3, std::nullopt, "maps/AccuTerra Topo Maps/3/1/2.png"},
        {"Mapbox Outdoors Maps", 1, 2, 3, std::nullopt, "maps/Mapbox Outdoors Maps/3/1/2.png"},
        {"CalTopo US Topo Maps", 1, 2, 3, std::nullopt, "maps/CalTopo US Topo Maps/3/1/2.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " z" + std::to_string(c.z));
        TileSource source(c.title);
        EXPECT_EQ(source.urlForTile(c.x, c.y, c.z), c.url);
        // Asserted first, because the next line dereferences the optional path.
        ASSERT_TRUE(source.relativePath(c.x, c.y, c.z));
        EXPECT_EQ(source.relativePath(c.x, c.y, c.z)->string(), c.path);
    }
}

// The street service rotates through three letters, so the fourth request is back at a. The
// numbered service rotates s1 to s4, so the fifth request repeats the first.
TEST(TileSource, SubdomainsAndServerNumbersRotate) {
    ScopedSettings settings;
    pointProvidersAt("http://h");
    TileSource osm("Open Street Maps");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(*osm.urlForTile(0, 0, 0));
    EXPECT_EQ(seen, (std::vector<std::string>{"http://h/a/0/0/0.png", "http://h/b/0/0/0.png",
                                              "http://h/c/0/0/0.png", "http://h/a/0/0/0.png"}));
    TileSource mapQuest("MapQuest Street Maps");
    seen.clear();
    for (int i = 0; i < 5; ++i)
        seen.push_back(*mapQuest.urlForTile(1, 1, 1));
    EXPECT_EQ(seen.front(), "http://h/s1/tiles/1.0.0/map/1/1/1.png");
    EXPECT_EQ(seen[3], "http://h/s4/tiles/1.0.0/map/1/1/1.png");
    EXPECT_EQ(seen[4], seen[0]);
}

TEST(TileSource, HostsAndKeysComeOnlyFromSettings) {
    ScopedSettings settings;
    // Nothing set: no provider has a URL of its own.
    for (const auto& title : TileOverlay::builtInMapTypes()) {
        SCOPED_TRACE(title);
        EXPECT_EQ(TileSource(title).urlForTile(1, 1, 15), std::nullopt);
    }
    pointProvidersAt("http://h");
    struct Case {
        const char* name;
        const char* key;
        std::string value;
        std::string title;
    };
    // Each case spoils one setting that was valid: a file-scheme host, a key one character short
    // of 32, a key ending in the non-hex g, and a key with & and = in it.
    const std::vector<Case> refused = {
        {"host of another scheme", SettingsKey::tileHostVelmora, "file:///etc", "Velmora Street Maps"},
        {"key one character short", SettingsKey::tileKeyTomTom, std::string(kTomTomKey).substr(1),
         "TomTom Satellite Maps"},
        {"key not hexadecimal", SettingsKey::tileKeyThunderforest, "0123456789abcdef0123456789abcdeg",
         "Thunderforest OpenCycleMap Maps"},
        {"key carrying a query", SettingsKey::tileKeyMapTiler, "A1b2C3d4E5&x=12345678",
         "Velmora Satellite Maps"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Saves the value pointProvidersAt set and puts it back afterwards, so each case differs
        // from valid settings in only one setting; the dereference relies on that earlier set.
        const auto before = UserDefaults::checkStringDefaults(c.key);
        UserDefaults::setString(c.value, c.key);
        EXPECT_EQ(TileSource(c.title).urlForTile(1, 1, 15), std::nullopt);
        UserDefaults::setString(*before, c.key);
    }
    // Everything after the question mark is replaced by an ellipsis, so the key does not show.
    EXPECT_EQ(TileSource::redactedURL(std::string("http://h/t/1.jpg?key=") + kTomTomKey),
              "http://h/t/1.jpg?…");
}

// Builds a stored custom map record from a template, the way a saved map would hold it. If parsing
// fails, the test is marked failed and the code falls back to urlCode 4, index type "none" and
// indices 0, so the record can still be built.
CustomMapTemplate customTemplate(const std::string& url, bool flipped = false) {
    auto parsed = CustomMapTemplates::parse(url);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().describe());
    CustomMapTemplate t;
    t.name = "Custom";
    t.url = url;
    t.urlArray = detail::splitTileURLTemplate(url);
    t.urlCode = parsed ? parsed->urlCode : 4;
    t.serverIndexType = detail::serverIndexTypeNumber(parsed ? parsed->serverIndexType : "none");
    t.startIndex = parsed && parsed->startIndex ? std::stoll(*parsed->startIndex) : 0;
    t.stopIndex = parsed && parsed->stopIndex ? std::stoll(*parsed->stopIndex) : 0;
    t.geometryFlipped = flipped;
    // One plain folder name, which the store path uses as it stands.
    t.localPath = "customPath0C5E9D1A-7B7A-4F55-9A8E-1D2C3B4A5F60";
    return t;
}

TEST(TileSource, CustomTemplates) {
    ScopedSettings settings;
    struct Case {
        std::string name;
        std::string url;
        bool flipped;
        std::int64_t urlCode;
        std::vector<std::string> urls; // tile (x 3, y 5, z 4), asked for in a row
    };
    // Letter range a to c repeats every 3 requests, and range 0 to 3 every 4. The expected urlCode
    // is 4 for z/x/y, 5 for z/y/x and 0 for x/y/z. With rows counted from the bottom, zoom 4 has
    // 16 rows, so y 5 becomes 16 - 1 - 5 = 10.
    const std::vector<Case> cases = {
        {"letter range rotates a to c",
         "https://{a-c}.t.org/{z}/{x}/{y}.png",
         false,
         4,
         {"https://a.t.org/4/3/5.png", "https://b.t.org/4/3/5.png", "https://c.t.org/4/3/5.png",
          "https://a.t.org/4/3/5.png"}},
        {"number range in the first label",
         "http://tile{0-3}.t.org/tileServer/{z}/{x}/{y}.png",
         false,
         4,
         {"http://tile0.t.org/tileServer/4/3/5.png", "http://tile1.t.org/tileServer/4/3/5.png",
          "http://tile2.t.org/tileServer/4/3/5.png", "http://tile3.t.org/tileServer/4/3/5.png",
          "http://tile0.t.org/tileServer/4/3/5.png"}},
        {"first variable right after the first literal",
         "http://t.org/{z}/{x}/{y}.png",
         false,
         4,
         {"http://t.org/4/3/5.png"}},
        {"upper-case variables", "http://t.org/{Z}/{X}/{Y}.png", false, 4, {"http://t.org/4/3/5.png"}},
        {"row before column", "http://t.org/tile/{z}/{y}/{x}", false, 5, {"http://t.org/tile/4/5/3"}},
        {"column first, zoom last", "http://t.org/{x}/{y}/{z}.jpg", false, 0, {"http://t.org/3/5/4.jpg"}},
        {"rows from the bottom", "http://t.org/{z}/{x}/{y}.png", true, 4, {"http://t.org/4/3/10.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = customTemplate(c.url, c.flipped);
        EXPECT_EQ(t.urlCode, c.urlCode);
        TileSource source("Custom", t);
        // Repeated calls on the same source walk its rotation in the order listed.
        for (const auto& expected : c.urls)
            EXPECT_EQ(source.urlForTile(3, 5, 4), expected);
        // The store path is the map's own folder and the XYZ numbers, whatever the template.
        EXPECT_EQ(source.relativePath(3, 5, 4)->string(), "maps/" + t.localPath + "/4/3/5.png");
    }
}

TEST(TileSource, TemplatesThatAreRefused) {
    // These are refused at parse time: other schemes or none, a missing or repeated variable, an
    // a-to-z range, an unclosed brace, an unknown variable, and a line break followed by a path.
    const std::vector<std::string> refused = {
        "file:///etc/{z}/{x}/{y}.png",
        "ftp://t.org/{z}/{x}/{y}.png",
        "t.org/{z}/{x}/{y}.png",
        "javascript:{z}{x}{y}",
        "http://t.org/{z}/{x}.png",
        "http://t.org/{z}/{x}/{y}/{x}.png",
        "http://{a-z}.t.org/{z}/{x}/{y}.png",
        "http://t.org/{z}/{x}/{y.png",
        "http://t.org/{q}/{z}/{x}/{y}",
        "http://t.org/{z}/{x}/{y}.png\n/../../x",
    };
    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(CustomMapTemplates::parse(url));
    }
    // A stored map with a template of another scheme (synced from elsewhere) builds no URL, and a
    // folder that is not one plain name gives no store path.
    CustomMapTemplate t = customTemplate("http://t.org/{z}/{x}/{y}.png");
    // Setting the URL after parsing skips the parse checks, so the source must refuse the file
    // scheme itself.
    t.url = "file:///{z}/{x}/{y}";
    t.urlArray = detail::splitTileURLTemplate(t.url);
    // None of these is a single plain name. Each gives neither a URL nor a store path.
    for (const char* folder : {"..", ".", "", "a/../../b", "customPath/x"}) {
        SCOPED_TRACE(folder);
        t.localPath = folder;
        TileSource source("Custom", t);
        EXPECT_EQ(source.urlForTile(1, 1, 1), std::nullopt);
        EXPECT_EQ(source.relativePath(1, 1, 1), std::nullopt);
    }
}

TEST(TileOverlayLimits, MaximumZoomByTitle) {
    // The maximum zoom for each title. A title outside this list, here "My own tiles", gets 21.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Mapbox Dark Maps", 18},     {"MapQuest Street Maps", 18}, {"TomTom Satellite Maps", 18},
        {"CalTopo US Topo Maps", 18}, {"USGS Topo Maps", 16},       {"Open Street Maps", 18},
        {"Open Topo Maps", 17},       {"Open Sea Maps", 19},        {"Velmora Satellite Maps", 17},
        {"Velmora Hybrid Maps", 17},  {"NOAA Nautical Charts", 18}, {"FAA VFR and TAC", 12},
        {"FAA IFR - High", 11},       {"FAA IFR - Low", 12},        {"Velmora Street Maps", 20},
        {"Cal Topo Maps", 19},        {"ESRI USA Topo Maps", 15},   {"ESRI World Topo Maps", 15},
        {"ESRI Ocean Base Maps", 13}, {"ESRI Satellite Maps", 18},  {"ESRI National Geographic Maps", 16},
        {"ESRI Street Maps", 17},     {"ESRI Physical Maps", 18},   {"ESRI World Navigation Charts", 10},
        {"My own tiles", 21},
    };
    for (const auto& [title, zoom] : cases) {
        SCOPED_TRACE(title);
        EXPECT_EQ(TileOverlay::maxZoomForMapType(title), zoom);
    }
}

TEST(TileOverlayLimits, TileSizesAndZoomForScale) {
    ScopedSettings settings;
    struct Case {
        std::string title;
        bool displayZoom;
        double size;
    };
    // The Topo type is 512 either way. The street service doubles from 256 to 512 with display
    // zoom on, and Blank Map stays 256 even then.
    const std::vector<Case> cases = {
        {"Velmora Topo Maps", false, 512}, {"Velmora Topo Maps", true, 512}, {"Open Street Maps", false, 256},
        {"Open Street Maps", true, 512},   {"Blank Map", true, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + (c.displayZoom ? " zoomed" : ""));
        UserDefaults::setBool(c.displayZoom, SettingsKey::mapDisplayZoom);
        EXPECT_EQ(TileOverlay::customTileSizeForCustomMapType(c.title), c.size);
    }
    // World of 2^28 map points: at scale 1 a 256-point tile is zoom 20, a 512-point tile zoom 19.
    EXPECT_EQ(TileOverlay::zoomLevelForZoomScale(1.0, 256), 20);
    EXPECT_EQ(TileOverlay::zoomLevelForZoomScale(1.0, 512), 19);
    // A scale of 1/1024 is 2^-10, so zoom 20 - 10 = 10.
    EXPECT_EQ(TileOverlay::zoomLevelForZoomScale(1.0 / 1024, 256), 10);
    // A scale of 2^-30 would be 20 - 30 = -10, which is raised to 0. A zero scale also gives 0.
    EXPECT_EQ(TileOverlay::zoomLevelForZoomScale(1.0 / (1 << 30), 256), 0); // never below 0
    EXPECT_EQ(TileOverlay::zoomLevelForZoomScale(0.0, 256), 0);
    // Both calls take maximum zoom 18. Scale 2.0 with 512 tiles gives 6.25, and scale 3.0 with the
    // default tile size gives 25/3.
    EXPECT_DOUBLE_EQ(TileOverlay::minMapCameraZoomRangeForMaxZoom(18, 2.0, 512), 6.25);
    EXPECT_DOUBLE_EQ(TileOverlay::minMapCameraZoomRangeForMaxZoom(18, 3.0), 25.0 / 3.0);
}

} // namespace
} // namespace velmora
