#pragma once

#include "Platform/Result.hpp"
#include "Velmora/maps/TileSource.hpp"
#include "Velmora/maps/TileStore.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class CustomMap;
class ManagedObjectContext;

// The entry of user-defined map types: a URL template checked and cut into the fields a
// `CustomMap` keeps, and the look-up of a custom map by its title.
class CustomMapTemplates {
  public:
    // The fields a template decides.
    struct Parsed {
        std::string serverIndexType; // "none", "number", "letter"
        std::optional<std::string> startIndex;
        std::optional<std::string> stopIndex;
        std::int64_t urlCode = 4;
    };

    // The example shown on the entry screen.
    static constexpr const char* kExampleTemplate =
        "https://tile{0-3}.example.org/tileServer/{z}/{x}/{y}.png";

    // Checks a template: http or https only, braces balanced, the x, y and z variables each once,
    // and a server range of numbers ("1-4") or letters a to d ("a-c") when there is one.
    // Letter bounds are kept as their index into a, b, c, d ("a-c": "0" and "2").
    static Result<Parsed> parse(const std::string& url);
    // The order of the three variables among the pieces (0 xyz, 1 xzy, 2 yxz, 3 yzx, 4 zxy,
    // 5 zyx); 4 when the order cannot be told.
    static std::int64_t urlCodeForPieces(const std::vector<std::string>& pieces);

    // Inserts a custom map named `name` (not saved): fresh uniqueID, date now, alpha 1,
    // localPath "customPath" + a fresh UUID. Fails on a bad template or a taken name.
    static Result<std::shared_ptr<CustomMap>> addCustomMap(ManagedObjectContext& context,
                                                           const std::string& name, const std::string& url,
                                                           bool geometryFlipped);
    // Deletes the custom map named `title` and saves the context; then its tiles in both stores
    // and its offline areas go, so that a map added later under the same name starts clean.
    // An error when there is no such map or the save fails (nothing is removed then).
    static Status removeCustomMap(ManagedObjectContext& context, const std::string& title,
                                  const TileStore& store);
    // The custom map whose name is the given title, if any.
    static std::shared_ptr<CustomMap> customUrlWithCustomMapType(ManagedObjectContext& context,
                                                                 const std::string& title);
    // The template of the map type a title names, when it names a custom map.
    static std::optional<CustomMapTemplate> templateForTitle(ManagedObjectContext& context,
                                                             const std::string& title);
};

} // namespace velmora
