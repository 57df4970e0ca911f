/*
 * Converts the split-distance setting between stored metres and the kilometre or mile text of its
 * edit field. configureTrackSplitDistance reads the stored object, uses 5000 m when it is absent
 * or not a number, and formats it with one decimal. editTextViewControllerDidSaveText parses the
 * typed text, converts it back to metres with the editor's own factors and stores the result as a
 * double.
 */
#include "Velmora/analysis/SplitDistanceEditor.hpp"

#include "Platform/StringFormat.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cctype>
#include <cstdlib>

namespace velmora {

namespace {

// Metric only when "units" is exactly 1; imperial, nautical and any other value use miles.
bool metric() { return UserDefaults::checkIntDefaults(SettingsKey::units) == 1; }

// A typed text read as a number: leading blanks, then the longest decimal number at the start
// ("12.5 km" is 12.5); anything else reads 0.
double leadingDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const std::size_t start = i;
    // A sign is accepted only before the digits; "-" alone has no digits and reads 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digitsStart = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    std::size_t digits = i - digitsStart;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t fraction = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        digits += i - fraction;
    }
    // Text such as "." or "abc" stops here with 0, while ".5" counts its fraction digit and reads
    // 0.5.
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        const std::size_t exponent = j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
            ++j;
        // The exponent is kept only when digits follow it: "1e3" reads 1000, while "2e" and "2e+"
        // read 2.
        if (j > exponent) i = j;
    }
    // Only the matched prefix reaches strtod, so trailing unit text is never parsed.
    const std::string number(text.substr(start, i - start));
    return std::strtod(number.c_str(), nullptr);
}

} // namespace

SplitDistanceEditor::Field SplitDistanceEditor::configureTrackSplitDistance() {
    const auto stored = UserDefaults::checkObjectDefaults(SettingsKey::trackSplitDistance);
    const auto number = stored ? stored->number() : std::nullopt;
    const double meters = number.value_or(kDefaultSplitDistanceMetres);
    if (metric()) return {stringWithFormat("%0.1f", meters / 1000.0), Localization::localized("(km)")};
    return {stringWithFormat("%0.1f", meters * kMetresToMiles), Localization::localized("(mi)")};
}

double SplitDistanceEditor::editTextViewControllerDidSaveText(std::string_view text) {
    const double value = leadingDouble(text);
    // Any non-metric system converts from miles, nautical included.
    const double meters = metric() ? value * 1000.0 : value * kMilesToMetres;
    UserDefaults::setDouble(meters, SettingsKey::trackSplitDistance);
    return meters;
}

} // namespace velmora
