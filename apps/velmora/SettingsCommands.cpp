/*
 * Provides the settings list, get, set and unset subcommands over the local UserDefaults store.
 * Get, set and unset first check the key against the known keys and stop with a usage error
 * otherwise. Set parses the text by --type into a Value, asks UserSettings whether that value is
 * allowed, writes it, and then checks the store's last error; unset removes the key and makes the
 * same check. Get falls back to a list setting's default choice when the key has no value of its
 * own. All subcommands share one options object, since only one runs per invocation.
 */
#include "Commands.hpp"
#include "Output.hpp"

#include "Platform/DateFormat.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>

namespace velmora::cli {

namespace {

// A key is known if it is a local key, an upgrade marker, or one of the three per-unit-system
// distance keys.
bool isKnownKey(const std::string& key) {
    for (const char* known : SettingsKey::allLocalKeys)
        if (key == known) return true;
    for (const char* marker : SettingsKey::upgradeMarkers)
        if (key == marker) return true;
    // One key per unit system: "0distanceBaseUnits", "1distanceBaseUnits", "2distanceBaseUnits".
    return key.size() == 18 && key[0] >= '0' && key[0] <= '2' && key.substr(1) == "distanceBaseUnits";
}

void requireKnownKey(const std::string& key) {
    if (!isKnownKey(key)) throw CommandFailure{kExitUsage, "unknown settings key \"" + key + "\""};
}

// Parses VALUE strictly as TYPE; anything left over or out of range is bad input.
Value parseValue(const std::string& text, const std::string& type) {
    // Builds the usage failure for this text and type; each branch throws it.
    auto bad = [&] {
        return CommandFailure{kExitUsage, "\"" + text + "\" is not a valid " + type + " value"};
    };
    if (type == "int") {
        long long number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The end check rejects trailing text such as "12abc", ec catches overflow and
        // non-numbers, and from_chars also refuses a leading '+' or space.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) throw bad();
        return Value(number);
    }
    if (type == "double") {
        double number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // isfinite refuses "inf" and "nan", which from_chars accepts as doubles.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(number))
            throw bad();
        return Value(number);
    }
    if (type == "bool") {
        std::string lower = text;
        // Lowercasing lets "TRUE", "Yes" or "No" match the spellings below.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Booleans are stored as the integers 1 and 0.
        if (lower == "true" || lower == "yes" || lower == "1") return Value(1);
        if (lower == "false" || lower == "no" || lower == "0") return Value(0);
        throw bad();
    }
    if (type == "string") return Value(text);
    if (type == "date") {
        if (auto date = DateFormat::parseISO8601(text)) return Value(*date);
        throw bad();
    }
    // The --type check on set allows only the five types handled above, so this is reached only by
    // a call that bypasses that check.
    throw CommandFailure{kExitUsage, "unknown value type \"" + type + "\""};
}

// Called after a write: any error the local store recorded ends the command with kExitFailure.
void checkSaved() {
    if (auto error = UserDefaults::stores().local->lastError())
        throw CommandFailure{kExitFailure, "cannot save settings: " + error->describe()};
}

} // namespace

void addSettingsCommands(CLI::App& app, AppContext& context) {
    (void)context;
    // Exactly one of list, get, set or unset must follow.
    auto* settings = app.add_subcommand("settings", "Read and change settings")->require_subcommand(1);

    struct Options {
        bool json = false;
        std::string key;
        std::string value;
        std::string type = "string";
    };
    // One options object is bound by every subcommand; each callback holds the shared_ptr, so it
    // outlives this function.
    auto options = std::make_shared<Options>();

    auto* list = settings->add_subcommand("list", "Print every setting that has a value");
    list->add_flag("--json", options->json, "Print JSON");
    list->callback([options] {
        const auto values = UserDefaults::stores().local->dictionaryRepresentation();
        if (options->json) {
            std::cout << toJson(Value(values)).dump(2) << "\n";
            return;
        }
        for (const auto& [key, value] : values)
            std::cout << key << " = " << toText(value) << "\n";
    });

    auto* get = settings->add_subcommand("get", "Print one setting");
    get->add_option("KEY", options->key, "Settings key")->required();
    get->add_flag("--json", options->json, "Print JSON");
    get->callback([options] {
        requireKnownKey(options->key);
        auto value = UserDefaults::checkObjectDefaults(options->key);
        // A list setting without a value of its own is in effect at its first choice: that is what
        // the program uses, so that is what is shown, marked as the default.
        const auto fallback = UserSettings::defaultChoice(options->key);
        // The value counts as the default only when the key has no stored value and a default
        // choice exists; e.g. an unset list setting whose first choice is 0 shows 0, marked as the
        // default.
        const bool isDefault = !value && fallback;
        if (isDefault) value = Value(fallback->value);
        if (options->json) {
            // With no value and no default, JSON prints "value": null; the "default" field appears
            // only for keys that have a default choice.
            nlohmann::json json{{"key", options->key}, {"value", value ? toJson(*value) : nullptr}};
            if (fallback) json["default"] = isDefault;
            std::cout << json.dump(2) << "\n";
            return;
        }
        // Text mode treats a missing value as a failure, while JSON mode has already printed null.
        if (!value) throw CommandFailure{kExitFailure, "\"" + options->key + "\" has no value"};
        std::cout << toText(*value) << "\n";
        // The meaning and the default mark go to stderr, so that scripts read the bare value.
        if (const auto name = UserSettings::choiceName(options->key, *value))
            std::cerr << options->key << " " << toText(*value) << " is " << *name
                      << (isDefault ? " (the default: the setting has no value of its own)" : "") << "\n";
    });

    auto* set = settings->add_subcommand("set", "Change one setting");
    set->add_option("KEY", options->key, "Settings key")->required();
    set->add_option("VALUE", options->value, "New value")->required();
    set->add_option("--type", options->type, "Value type")
        ->check(CLI::IsMember({"int", "double", "bool", "string", "date"}))
        ->capture_default_str();
    set->callback([options] {
        requireKnownKey(options->key);
        auto value = parseValue(options->value, options->type);
        // The value is checked against the key's rules before anything is written, so a rejected
        // value leaves the stored setting unchanged.
        if (auto problem = UserSettings::problemWithValue(options->key, value))
            throw CommandFailure{kExitUsage,
                                 "cannot set " + options->key + " to " + options->value + ": " + *problem};
        UserDefaults::setObject(std::move(value), options->key);
        checkSaved();
    });

    // removeObject drops the stored value, so a later get of a list setting shows its default
    // choice again.
    auto* unset = settings->add_subcommand("unset", "Remove one setting (it then reads as its zero value)");
    unset->add_option("KEY", options->key, "Settings key")->required();
    unset->callback([options] {
        requireKnownKey(options->key);
        UserDefaults::removeObject(options->key);
        checkSaved();
    });
}

} // namespace velmora::cli
