#include "Velmora/maps/TileSource.hpp"

#include "Velmora/maps/TileStore.hpp"
#include "VelmoraKit/model/CustomMap.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>

namespace velmora {

namespace {

// Server names for "{s}" hosts and for letter-indexed templates: index 0 gives "a", and 3 gives
// "d".
constexpr std::array<const char*, 4> kTileLetters = {"a", "b", "c", "d"};

// Text that is missing, not fully numeric, or out of int64 range gives 0: "3" gives 3, while "3a"
// and " 3" give 0.
std::int64_t parseIndex(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::int64_t value = 0;
    const auto* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end) return 0;
    return value;
}

// A provider's base URL from the settings: only http and https, no trailing slash.
std::optional<std::string> host(const char* key) {
    // Read afresh on every call. Trailing slashes are stripped so provider paths starting with "/"
    // join without doubling; a value ending in "//" loses both slashes.
    auto value = UserDefaults::checkStringDefaults(key);
    if (!value || !TileSource::isWebURL(*value)) return std::nullopt;
    while (!value->empty() && value->back() == '/')
        value->pop_back();
    return value;
}

// An access key of the length its provider issues; any other key is not sent.
std::optional<std::string> accessKey(const char* key, std::size_t length, bool hexadecimal = false) {
    // Hexadecimal keys admit only 0–9, a–f and A–F; other keys admit letters, digits, '-' and '_'.
    // A key that fails either test is dropped, and its provider then gets no URL.
    auto value = UserDefaults::checkStringDefaults(key);
    if (!value || value->size() != length) return std::nullopt;
    for (unsigned char c : *value) {
        if (hexadecimal ? !std::isxdigit(c) : !std::isalnum(c) && c != '-' && c != '_') return std::nullopt;
    }
    return value;
}

// Only the first "{s}" is replaced; a base without one comes back unchanged.
std::string replaceServer(std::string base, const std::string& server) {
    if (const auto at = base.find("{s}"); at != std::string::npos) base.replace(at, 3, server);
    return base;
}

struct PathService {
    std::string_view title;
    std::string_view path; // the part after the host
};

} // namespace

// Missing fields get defaults: urlCode 4 (z, x, y order), indexes of 0 when unparsable, and not
// flipped.
CustomMapTemplate CustomMapTemplate::fromCustomMap(const CustomMap& map) {
    CustomMapTemplate t;
    t.name = map.name().value_or("");
    t.url = map.url().value_or("");
    t.urlArray = map.urlArray();
    t.urlCode = map.urlCode().value_or(4);
    t.serverIndexType = map.serverIndexTypeValue();
    t.startIndex = parseIndex(map.startIndex());
    t.stopIndex = parseIndex(map.stopIndex());
    t.geometryFlipped = map.geometryFlipped().value_or(false);
    t.localPath = map.localPath().value_or("");
    return t;
}

// For a template, server rotation starts at its startIndex.
TileSource::TileSource(std::string title, std::optional<CustomMapTemplate> custom)
    : title_(std::move(title)), custom_(std::move(custom)) {
    if (custom_) tileNum_ = custom_->startIndex;
}

// Written out because std::atomic is not copyable; the copy takes the counter's current value.
TileSource::TileSource(const TileSource& other)
    : title_(other.title_), custom_(other.custom_), tileNum_(other.tileNum_.load()) {}

bool TileSource::isWebURL(const std::string& url) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Everything from the first '?' onward becomes "?…", so a URL ending "3.jpg?key=…" is logged as
// ending "3.jpg?…".
std::string TileSource::redactedURL(const std::string& url) {
    const auto query = url.find('?');
    return query == std::string::npos ? url : url.substr(0, query) + "?…";
}

std::string TileSource::folder() const {
    if (custom_) return custom_->localPath;
    if (title_ == "Velmora Topo Maps") return "Velmora Terrain Maps";
    return title_;
}

// From z 14 the built-in satellite title is fetched as JPEG (see builtInURL), so its path must
// carry that type; every other tile is taken as not JPEG.
bool TileSource::isJPEG(std::int64_t z) const {
    return !custom_ && title_ == "Velmora Satellite Maps" && z >= 14;
}

std::optional<std::filesystem::path> TileSource::relativePath(std::int64_t x, std::int64_t y,
                                                              std::int64_t z) const {
    return TileStore::relativeTilePath(folder(), z, x, y, isJPEG(z));
}

// Returns the current index and advances it, wrapping from stop back to start. A counter outside
// [min, max], for example one left by another range, restarts at start. With 0 and 2 the calls
// give 0, 1, 2, 0, …
std::int64_t TileSource::nextIndex(std::int64_t start, std::int64_t stop) {
    // Spreading requests over the servers needs no stronger guarantee than this: two requests
    // racing may use the same server.
    std::int64_t current = tileNum_.load(std::memory_order_relaxed);
    if (current < std::min(start, stop) || current > std::max(start, stop)) current = start;
    tileNum_.store(current >= stop ? start : current + 1, std::memory_order_relaxed);
    return current;
}

// A custom template or a settings host that is not http(s) produces no URL, so nothing but web
// requests can leave.
std::optional<std::string> TileSource::urlForTile(std::int64_t x, std::int64_t y, std::int64_t z) {
    auto url = custom_ ? customURL(x, y, z) : builtInURL(x, y, z);
    if (url && !isWebURL(*url)) return std::nullopt;
    return url;
}

// Flipped templates mirror y: at z = 3, y = 1 becomes 8 − 1 − 1 = 6. urlCode 0–5 picks the order
// in which x, y and z fill the slots, and any other code gives no URL.
std::optional<std::string> TileSource::customURL(std::int64_t x, std::int64_t y, std::int64_t z) {
    const auto& t = *custom_;
    if (!isWebURL(t.url)) return std::nullopt;
    if (t.geometryFlipped && z >= 0 && z < 63) y = (std::int64_t{1} << z) - 1 - y;
    std::array<std::int64_t, 3> order{};
    switch (t.urlCode) {
    case 0:
        order = {x, y, z};
        break;
    case 1:
        order = {x, z, y};
        break;
    case 2:
        order = {y, x, z};
        break;
    case 3:
        order = {y, z, x};
        break;
    case 4:
        order = {z, x, y};
        break;
    case 5:
        order = {z, y, x};
        break;
    default:
        return std::nullopt;
    }
    // Missing pieces read as empty, so a short urlArray only drops text. Only even-numbered pieces
    // are used.
    auto piece = [&](std::size_t i) -> std::string_view {
        return i < t.urlArray.size() ? std::string_view(t.urlArray[i]) : std::string_view();
    };
    // With a server index the layout is pieces 0, server, 2, then the three numbers separated by 4
    // and 6, ending with 8. For urlCode 4 with indexes 1 to 3 the first URL is piece0 + "1" +
    // piece2 + z + piece4 + x + piece6 + y + piece8.
    if (t.serverIndexType == 1 || t.serverIndexType == 2) {
        const std::int64_t index = nextIndex(t.startIndex, t.stopIndex);
        std::string server;
        if (t.serverIndexType == 1) {
            server = fmt::format("{}", index);
        } else {
            // Letter indexes outside a–d give no URL rather than read past the table.
            if (index < 0 || index >= static_cast<std::int64_t>(kTileLetters.size())) return std::nullopt;
            server = kTileLetters[static_cast<std::size_t>(index)];
        }
        return fmt::format("{}{}{}{}{}{}{}{}{}", piece(0), server, piece(2), order[0], piece(4), order[1],
                           piece(6), order[2], piece(8));
    }
    // Without a server index, pieces 0, 2, 4 and 6 surround the three numbers.
    return fmt::format("{}{}{}{}{}{}{}", piece(0), order[0], piece(2), order[1], piece(4), order[2],
                       piece(6));
}

// Each provider URL is host + path + "/z/x/y" + suffix; USGS and ArcGIS use "/z/y/x". A missing
// host, or a key of the wrong form, gives no URL.
std::optional<std::string> TileSource::builtInURL(std::int64_t x, std::int64_t y, std::int64_t z) {
    const std::string& t = title_;
    const auto zxy = [&](const std::string& base, std::string_view path, std::string_view suffix) {
        return fmt::format("{}{}/{}/{}/{}{}", base, path, z, x, y, suffix);
    };
    const auto zyx = [&](const std::string& base, std::string_view path, std::string_view suffix) {
        return fmt::format("{}{}/{}/{}/{}{}", base, path, z, y, x, suffix);
    };

    static constexpr PathService ownServer[] = {
        {"Velmora Street Maps", "/api/maps/openStreets"}, {"Velmora Topo Maps", "/api/maps/topo"},
        {"Velmora Dark Maps", "/api/maps/dark"},          {"Velmora Light Maps", "/api/maps/light"},
        {"Velmora Maps", "/api/maps/darkVelmora"},
    };
    for (const auto& s : ownServer) {
        if (t != s.title) continue;
        auto base = host(SettingsKey::tileHostVelmora);
        if (!base) return std::nullopt;
        return zxy(*base, s.path, ".png");
    }
    // Below z 14 tiles come from the own host as PNG; from z 14 they come from the MapTiler host
    // as @2x JPEG and need its 20-character key.
    if (t == "Velmora Satellite Maps") {
        if (z < 14) {
            auto base = host(SettingsKey::tileHostVelmora);
            if (!base) return std::nullopt;
            return zxy(*base, "/api/maps/satellite-hybrid", ".png");
        }
        auto base = host(SettingsKey::tileHostMapTiler);
        auto key = accessKey(SettingsKey::tileKeyMapTiler, 20);
        if (!base || !key) return std::nullopt;
        return zxy(*base, "/maps/hybrid/256", "@2x.jpg?key=" + *key);
    }
    static constexpr PathService fileStore[] = {
        {"NOAA Nautical Charts", "/maps/noaa"},
        {"FAA VFR and TAC", "/maps/faaVFR-TAC"},
        {"FAA IFR - High", "/maps/faaIFR-High"},
        {"FAA IFR - Low", "/maps/faaIFR-Low"},
    };
    for (const auto& s : fileStore) {
        if (t != s.title) continue;
        auto base = host(SettingsKey::tileHostVelmoraFiles);
        if (!base) return std::nullopt;
        return zxy(*base, s.path, ".png");
    }
    if (t == "TomTom Satellite Maps") {
        auto base = host(SettingsKey::tileHostTomTom);
        auto key = accessKey(SettingsKey::tileKeyTomTom, 32);
        if (!base || !key) return std::nullopt;
        return zxy(*base, "/map/1/tile/sat/main", ".jpg?key=" + *key);
    }
    // Rotates servers a, b, c through nextIndex(0, 2); only titles whose hosts take "{s}" call it.
    const auto letter = [&] { return std::string(kTileLetters[static_cast<std::size_t>(nextIndex(0, 2))]); };
    if (t == "Open Street Maps" || t == "Open Topo Maps") {
        auto base = host(t == "Open Street Maps" ? SettingsKey::tileHostOpenStreetMap
                                                 : SettingsKey::tileHostOpenTopoMap);
        if (!base) return std::nullopt;
        return zxy(replaceServer(*base, letter()), "", ".png");
    }
    if (t == "Open Sea Maps") {
        auto base = host(SettingsKey::tileHostOpenSeaMap);
        if (!base) return std::nullopt;
        return zxy(*base, "/seamark", ".png");
    }
    if (t == "MapQuest Satellite Maps" || t == "MapQuest Street Maps") {
        auto base = host(SettingsKey::tileHostMapQuest);
        if (!base) return std::nullopt;
        // MapQuest hosts take a numbered server from 1 to 4 in place of "{s}".
        const auto server = fmt::format("{}", nextIndex(1, 4));
        return zxy(replaceServer(*base, server),
                   t == "MapQuest Satellite Maps" ? "/tiles/1.0.0/sat" : "/tiles/1.0.0/map", ".png");
    }
    static constexpr PathService usgs[] = {
        {"USGS Topo Maps", "/USGSTopo/MapServer/tile"},
        {"USGS Satellite Maps", "/USGSImageryOnly/MapServer/tile"},
        {"USGS Satellite Topo Maps", "/USGSImageryTopo/MapServer/tile"},
    };
    // USGS tile paths carry no file suffix.
    for (const auto& s : usgs) {
        if (t != s.title) continue;
        auto base = host(SettingsKey::tileHostUSGS);
        if (!base) return std::nullopt;
        return zyx(*base, s.path, "");
    }
    if (t == "Thunderforest OpenCycleMap Maps" || t == "Thunderforest Outdoor Maps") {
        auto base = host(SettingsKey::tileHostThunderforest);
        auto key = accessKey(SettingsKey::tileKeyThunderforest, 32, true);
        if (!base || !key) return std::nullopt;
        return zxy(replaceServer(*base, letter()), t == "Thunderforest Outdoor Maps" ? "/outdoors" : "/cycle",
                   ".png?apikey=" + *key);
    }
    struct KeyedService {
        std::string_view title;
        std::string_view path;
        const char* key;
    };
    // Each AccuTerra layer reads its own 50-character key from the settings, while all three share
    // one host.
    static constexpr KeyedService accuTerra[] = {
        {"AccuTerra Outdoor Maps", "/v1/raster/accuterra-outdoors", SettingsKey::tileKeyAccuTerraOutdoor},
        {"AccuTerra Topo Maps", "/v1/raster/accuterra-topo", SettingsKey::tileKeyAccuTerraTopo},
        {"AccuTerra Satellite Maps", "/v1/raster/esri-world-imagery", SettingsKey::tileKeyAccuTerraSatellite},
    };
    for (const auto& s : accuTerra) {
        if (t != s.title) continue;
        auto base = host(SettingsKey::tileHostAccuTerra);
        auto key = accessKey(s.key, 50);
        if (!base || !key) return std::nullopt;
        return zxy(*base, s.path, ".jpg?key=" + *key);
    }
    static constexpr PathService arcGIS[] = {
        {"ESRI USA Topo Maps", "/USA_Topo_Maps/MapServer/tile"},
        {"ESRI World Topo Maps", "/World_Topo_Map/MapServer/tile"},
        {"ESRI Ocean Base Maps", "/Ocean_Basemap/MapServer/tile"},
        {"ESRI Satellite Maps", "/World_Imagery/MapServer/tile"},
        {"ESRI National Geographic Maps", "/NatGeo_World_Map/MapServer/tile"},
        {"ESRI Street Maps", "/World_Street_Map/MapServer/tile"},
        {"ESRI Physical Maps", "/World_Physical_Map/MapServer/tile"},
        {"ESRI World Navigation Charts", "/Specialty/World_Navigation_Charts/MapServer/tile"},
    };
    for (const auto& s : arcGIS) {
        if (t != s.title) continue;
        auto base = host(SettingsKey::tileHostArcGIS);
        if (!base) return std::nullopt;
        return zyx(*base, s.path, ".png");
    }
    // Mapbox and CalTopo titles have no remote source: only stored tiles are shown.
    return std::nullopt;
}

} // namespace velmora
