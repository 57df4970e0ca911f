/*
 * Checks values typed for settings against per-key rules and gives names to list choices. A key
 * found in kChoices must hold a whole number that indexes its names. A key found in kDistances
 * must hold a finite number that is not negative, and above 0 when zero is not allowed. Other keys
 * pass. defaultChoice and choiceName read the same table, so adding a name to a list widens both
 * the accepted range and the message text.
 */
#include "VelmoraKit/settings/UserSettings.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace velmora::UserSettings {

namespace {
// A setting that chooses from a list: its numbers are 0 to the last name's, and an absent key
// reads as 0, the first choice.
struct ChoiceRule {
    const char* key;
    std::vector<const char*> names;
};
const ChoiceRule kChoices[] = {
    {SettingsKey::units, {"imperial", "metric", "nautical"}},
    {SettingsKey::coordinateUnits,
     {"decimal", "degrees and minutes", "degrees, minutes and seconds", "MGRS", "UTM"}},
    {SettingsKey::compassHeading, {"true north", "magnetic north"}},
    {SettingsKey::speed, {"auto", "pace", "speed"}},
    {SettingsKey::useMils, {"degrees", "mils"}},
};

// Compares the characters of the text, not pointers. Null means the key has no list.
const ChoiceRule* choiceRule(std::string_view key) {
    for (const auto& rule : kChoices)
        if (key == rule.key) return &rule;
    return nullptr;
}

// "0 (imperial), 1 (metric) or 2 (nautical)".
std::string choicesText(const ChoiceRule& rule) {
    std::string text;
    for (std::size_t i = 0; i < rule.names.size(); ++i) {
        // A separator goes before every name but the first, and the last separator is " or ". Two
        // names give "0 (true north) or 1 (magnetic north)".
        if (i > 0) text += i + 1 == rule.names.size() ? " or " : ", ";
        text += std::to_string(i) + " (" + rule.names[i] + ")";
    }
    return text;
}

struct DistanceRule {
    const char* key;
    bool zeroAllowed;
};
constexpr DistanceRule kDistances[] = {
    {SettingsKey::trackSplitDistance, false},
    {SettingsKey::trackFilterRadius, true},
};
} // namespace

std::optional<std::string> problemWithValue(std::string_view key, const Value& value) {
    if (const auto* rule = choiceRule(key)) {
        // A fraction such as 1.5 is refused here, before integerValue is read, so the range test
        // only sees whole numbers.
        const bool whole = value.isNumber() && value.doubleValue() == std::floor(value.doubleValue());
        const auto last = static_cast<std::int64_t>(rule->names.size()) - 1;
        if (!whole || value.integerValue() < 0 || value.integerValue() > last)
            return std::string(key) + " is " + choicesText(*rule);
        return std::nullopt;
    }
    for (const auto& rule : kDistances) {
        if (key != rule.key) continue;
        // A value that is not a number becomes NaN, which fails isfinite and gets the same message
        // as a negative distance.
        const double metres = value.isNumber() ? value.doubleValue() : NAN;
        if (!std::isfinite(metres) || metres < 0 || (metres == 0 && !rule.zeroAllowed))
            return std::string(key) + " is a distance in metres " +
                   (rule.zeroAllowed ? "of 0 or more" : "greater than 0");
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ChoiceDefault> defaultChoice(std::string_view key) {
    const auto* rule = choiceRule(key);
    if (!rule) return std::nullopt;
    return ChoiceDefault{0, rule->names.front()};
}

std::optional<std::string> choiceName(std::string_view key, const Value& value) {
    const auto* rule = choiceRule(key);
    if (!rule || problemWithValue(key, value)) return std::nullopt;
    // The index is in range because problemWithValue found nothing just above, which for a list
    // key means 0 <= value <= last.
    return rule->names[static_cast<std::size_t>(value.integerValue())];
}

} // namespace velmora::UserSettings
