#pragma once

#include "Velmora/interchange/ImportOutcome.hpp"
#include "Velmora/interchange/ImportTarget.hpp"
#include "VelmoraKit/archive/Color.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The KML reader: `LineString` and `LinearRing` geometry becomes tracks (named after their
// placemark, coloured by the line style the placemark refers to), point placemarks become
// waypoints or, when the document holds exactly one track, named points of it, and ground
// overlays become overlays whose image is looked up by name among the pictures of the KMZ.
//
// KML carries no times: a line's points are one second apart from the moment of the import.
// The document is parsed whole before anything is stored, and everything is saved at once at the
// end, so a document that is not XML or has another root than <kml> stores nothing and comes back
// with an error naming the file.
class ImportKML {
  public:
    using Target = ImportTarget;

    // `fileName`: the name the tracks are filed under (a KMZ's name for the documents inside).
    static ImportOutcome importKmlFile(const std::filesystem::path& url, const std::string& fileName,
                                       const Target& target);
    static ImportOutcome importKmlText(std::string_view text, const std::string& fileName,
                                       const Target& target);

    // KML's "aabbggrr" colour text ("#" ignored, any letter case); absent below six characters.
    static std::optional<Color> colorWithHexString(std::string_view text);

    // Elements nested deeper than this are not visited: the walk is recursive, and no real
    // document comes near it.
    static constexpr int kMaxDepth = 256;
};

} // namespace velmora
