#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The split-distance setting's one-field editor, without the screen: the text it opens with and
// what saving a typed text stores under "trackSplitDistance". Kilometres when "units" is 1,
// statute miles for every other unit system (nautical too).
class SplitDistanceEditor {
  public:
    static constexpr const char* kTitle = "Split Distance";
    static constexpr const char* kFieldName = "Split Distance";
    static constexpr const char* kSectionNote = "The distance used to calculate the track split times.";
    // The stored default of a fresh installation, metres.
    static constexpr double kDefaultSplitDistanceMetres = 5000.0;
    // The editor's own factors, not those of UnitFactors: miles back to metres is
    // 1609.34400000001 rather than 1609.344, so a distance typed in miles is stored with that tail.
    static constexpr double kMetresToMiles = 0.00062137119223734;
    static constexpr double kMilesToMetres = 1609.34400000001;

    struct Field {
        std::string text;  // "%0.1f" of the value in the field's unit
        std::string units; // "(km)" or "(mi)"
    };

    // The field as the editor opens it (5000 m when the setting is absent).
    static Field configureTrackSplitDistance();
    // Reads `text` as a double (non-numeric text reads 0), converts it to metres and stores it.
    // Returns the stored metres.
    static double editTextViewControllerDidSaveText(std::string_view text);
};

} // namespace velmora
