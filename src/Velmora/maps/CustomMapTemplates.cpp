/*
 * Checks user tile URL templates and turns them into CustomMap objects in a managed object
 * context. parse rejects non-web URLs, unbalanced or nested braces and blanks. It then walks the
 * odd-indexed pieces from splitTileURLTemplate, the brace contents, to collect x, y, z and an
 * optional server range; urlCodeForPieces turns the variable order into a code. addCustomMap
 * refuses taken names before it parses the template. removeCustomMap deletes and saves, then
 * clears the offline data for that source. Look-ups by title all go through
 * customUrlWithCustomMapType.
 */
#include "Velmora/maps/CustomMapTemplates.hpp"

#include "Platform/Clock.hpp"
#include "Velmora/maps/OfflineMapList.hpp"
#include "Velmora/maps/TileOverlay.hpp"
#include "VelmoraKit/model/CustomMap.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/model/detail/TileURLTemplate.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmora {

namespace {

// The nine-digit cap keeps std::stoll below from overflowing. An empty side fails, so "-3" and
// "1-" are rejected.
bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Only x, y and z pieces go into the order string, so a server range is skipped. A template that
// lacks or repeats a variable gives a string not among the six and falls to 4. For example,
// "{z}/{x}/{y}" gives "zxy", code 4, and "{x}/{y}/{z}" gives "xyz", code 0.
std::int64_t CustomMapTemplates::urlCodeForPieces(const std::vector<std::string>& pieces) {
    std::string order;
    for (std::size_t i = 1; i < pieces.size(); i += 2)
        if (pieces[i] == "x" || pieces[i] == "y" || pieces[i] == "z") order += pieces[i];
    static const char* orders[] = {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"};
    for (std::int64_t code = 0; code < 6; ++code)
        if (order == orders[code]) return code;
    return 4;
}

Result<CustomMapTemplates::Parsed> CustomMapTemplates::parse(const std::string& url) {
    if (!TileSource::isWebURL(url)) return Error("only http and https templates are accepted", url);
    // Depth may only be 0 or 1. A nested "{{" or a "}" before its "{" fails at once, and the check
    // after the loop catches a "{" left open.
    int depth = 0;
    for (char c : url) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (depth < 0 || depth > 1) return Error("unbalanced braces", url);
        if (c == '\n' || c == '\r' || c == ' ')
            return Error("a template holds no blanks or line breaks", url);
    }
    if (depth != 0) return Error("unbalanced braces", url);
    const auto pieces = detail::splitTileURLTemplate(url);
    Parsed parsed;
    std::string variables;
    for (std::size_t i = 1; i < pieces.size(); i += 2) {
        const auto& piece = pieces[i];
        if (piece == "x" || piece == "y" || piece == "z") {
            variables += piece;
            continue;
        }
        // Only the first brace piece may be a server range. Any later piece other than x, y or z
        // is an unknown variable.
        if (i != 1) return Error(fmt::format("unknown variable {{{}}}", piece), url);
        const auto hyphen = piece.find('-');
        if (hyphen == std::string::npos) return Error(fmt::format("unknown variable {{{}}}", piece), url);
        const std::string first = piece.substr(0, hyphen), last = piece.substr(hyphen + 1);
        // Numbers are tried first. The only letter form is a single lowercase letter a to d on
        // each side, so "A-C" or "a-e" reach the error.
        if (allDigits(first) && allDigits(last)) {
            parsed.serverIndexType = "number";
            // The round trip through stoll drops leading zeros: "01-04" is kept as "1" and "4".
            parsed.startIndex = std::to_string(std::stoll(first));
            parsed.stopIndex = std::to_string(std::stoll(last));
        } else if (first.size() == 1 && last.size() == 1 && first[0] >= 'a' && first[0] <= 'd' &&
                   last[0] >= 'a' && last[0] <= 'd') {
            parsed.serverIndexType = "letter";
            parsed.startIndex = std::to_string(first[0] - 'a');
            parsed.stopIndex = std::to_string(last[0] - 'a');
        } else {
            return Error(
                fmt::format("a server range is two numbers or two letters a to d, not {{{}}}", piece), url);
        }
    }
    // Sorting lets the variables come in any order while still demanding each exactly once. "xyzz"
    // and "xy" do not sort to "xyz".
    std::string sorted = variables;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != "xyz") return Error("the template needs {x}, {y} and {z} once each", url);
    // With no range piece the type becomes "none", and startIndex and stopIndex stay absent.
    if (parsed.serverIndexType.empty()) parsed.serverIndexType = "none";
    parsed.urlCode = urlCodeForPieces(pieces);
    return parsed;
}

Result<std::shared_ptr<CustomMap>> CustomMapTemplates::addCustomMap(ManagedObjectContext& context,
                                                                    const std::string& name,
                                                                    const std::string& url,
                                                                    bool geometryFlipped) {
    if (name.empty()) return Error("a custom map needs a name");
    // The name is checked before the template, so a taken name is reported even when the URL is
    // also bad.
    const auto& builtIn = TileOverlay::builtInMapTypes();
    if (std::find(builtIn.begin(), builtIn.end(), name) != builtIn.end() ||
        context.objectWithName<CustomMap>(name))
        return Error(fmt::format("a map type named \"{}\" exists", name));
    // Parsing happens before insertion, so a bad template leaves the context unchanged.
    auto parsed = parse(url);
    if (!parsed) return parsed.error();
    auto map = context.insertNewObject<CustomMap>();
    map->setUniqueID(makeUniqueID());
    map->setDate(Clock::shared()->now());
    map->setName(name);
    map->setUrl(url);
    map->setServerIndexType(parsed->serverIndexType);
    map->setStartIndex(parsed->startIndex);
    map->setStopIndex(parsed->stopIndex);
    map->setUrlCode(parsed->urlCode);
    map->setGeometryFlipped(geometryFlipped);
    map->setAlpha(1.0);
    // uniqueID and localPath come from two separate makeUniqueID calls.
    map->setLocalPath("customPath" + makeUniqueID());
    return map;
}

Status CustomMapTemplates::removeCustomMap(ManagedObjectContext& context, const std::string& title,
                                           const TileStore& store) {
    auto map = customUrlWithCustomMapType(context, title);
    if (!map) return Error(fmt::format("no custom map named \"{}\"", title));
    // The TileSource is built from the map before it is deleted, because the offline clean-up
    // after the save needs it.
    const TileSource source(title, CustomMapTemplate::fromCustomMap(*map));
    context.deleteObject(map);
    // A failed save returns here, before any tiles or offline areas are touched.
    if (auto saved = context.save(); !saved) return saved;
    OfflineMapList(store).removeMapType(source);
    return Status::success();
}

std::shared_ptr<CustomMap> CustomMapTemplates::customUrlWithCustomMapType(ManagedObjectContext& context,
                                                                          const std::string& title) {
    // An empty title never matches, even if a stored map has an empty name.
    if (title.empty()) return nullptr;
    return context.objectWithName<CustomMap>(title);
}

std::optional<CustomMapTemplate> CustomMapTemplates::templateForTitle(ManagedObjectContext& context,
                                                                      const std::string& title) {
    if (auto map = customUrlWithCustomMapType(context, title)) return CustomMapTemplate::fromCustomMap(*map);
    return std::nullopt;
}

} // namespace velmora
