#include "Commands.hpp"

#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/analysis/UnitConversion.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace velmora::cli {

namespace {

// --units N for one call: the conversions read a copy of the settings with "units" replaced, so
// nothing is written to the home folder.
void overrideUnits(std::optional<std::int64_t> units) {
    if (!units) return;
    SettingsStores copy = SettingsStores::inMemory();
    for (const auto &[key, value] : UserDefaults::stores().local->dictionaryRepresentation())
        copy.local->setObject(key, value);
    copy.local->setInteger(SettingsKey::units, *units);
    UserDefaults::install(std::move(copy));
}

void printConversion(bool json, const char *inputName, double input, const std::optional<std::string> &text,
                     nlohmann::json extra = nlohmann::json::object()) {
    if (!text)
        throw CommandFailure{kExitFailure,
                             "no text for unit system " +
                                 std::to_string(UserDefaults::checkIntDefaults(SettingsKey::units))};
    if (json) {
        nlohmann::json out = {{inputName, input}, {"text", *text}};
        out.update(extra);
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::cout << *text << "\n";
}

void addUnitsCommands(CLI::App &app) {
    auto *units =
        app.add_subcommand("units", "Convert a value to text in the current units")->require_subcommand(1);

    struct Options {
        double value = 0;
        std::optional<double> rounding;
        std::optional<int> places;
        std::string label;
        std::optional<std::int64_t> units;
        bool json = false;
    };
    auto options = std::make_shared<Options>();

    auto command = [&](const char *name, const char *description, const char *valueName) {
        auto *sub = units->add_subcommand(name, description);
        sub->add_option(valueName, options->value, valueName)->required();
        sub->add_option("--units", options->units,
                        "Unit system for this call: 0 imperial, 1 metric, 2 nautical")
            ->check(CLI::Range(0, 2));
        sub->add_flag("--json", options->json, "Print JSON");
        return sub;
    };

    auto *distance = command("distance", "A distance with its fallback to metres or feet", "METRES");
    distance->add_option("--rounding", options->rounding,
                         "Below this many long units the text turns to metres or feet (default 1.0)");
    distance->add_option("--places", options->places, "Decimal places, 1 or 2 (default 1)");
    distance->callback([options] {
        overrideUnits(options->units);
        const auto text = ConvertTimeDistance::convertMetersToDistance(
            options->value, options->rounding.value_or(1.0), options->places.value_or(1));
        printConversion(options->json, "meters", options->value, text);
    });

    command("speed", "A speed", "MPS")->callback([options] {
        overrideUnits(options->units);
        printConversion(options->json, "metersPerSecond", options->value,
                        ConvertSpeed::convertMetersPerSecondToSpeed(options->value),
                        {{"number", ConvertSpeed::convertMetersPerSecondToSpeedNumber(options->value)}});
    });
    command("pace", "A pace (time per mile, kilometre or nautical mile)", "MPS")->callback([options] {
        overrideUnits(options->units);
        const auto number = ConvertSpeed::convertMetersPerSecondToPaceNumber(options->value);
        printConversion(options->json, "metersPerSecond", options->value,
                        ConvertSpeed::convertMetersPerSecondToPace(options->value),
                        {{"number", number.value_or("")}});
    });
    command("autospeed", "Speed above 10 mph, pace at or below", "MPS")->callback([options] {
        overrideUnits(options->units);
        printConversion(options->json, "metersPerSecond", options->value,
                        ConvertSpeed::convertMetersPerSecondToAutoSpeed(options->value),
                        {{"label", ConvertSpeed::convertMetersPerSecondToAutoSpeedLabel(options->value)}});
    });
    command("duration", "A duration as a clock text", "SECONDS")->callback([options] {
        overrideUnits(options->units);
        printConversion(options->json, "seconds", options->value,
                        ConvertTimeDistance::convertSecondsToTime(options->value));
    });
    command("altitude", "An altitude", "METRES")->callback([options] {
        overrideUnits(options->units);
        printConversion(options->json, "meters", options->value,
                        ConvertTimeDistance::convertAltitude(options->value),
                        {{"number", ConvertTimeDistance::convertMeters(options->value)},
                         {"units", ConvertTimeDistance::altitudeUnits()}});
    });
    command("angle", "An angle in degrees or mils (\"useMils\")", "DEGREES")->callback([options] {
        overrideUnits(options->units);
        printConversion(options->json, "degrees", options->value,
                        ConvertTimeDistance::convertAngle(options->value),
                        {{"heading", UnitConversion::convertHeadingForDisplay(options->value)}});
    });
    command("heading", "A compass heading (one decimal in degrees)", "DEGREES")->callback([options] {
        overrideUnits(options->units);
        printConversion(options->json, "degrees", options->value,
                        UnitConversion::convertHeadingForDisplay(options->value));
    });
    auto *area = command("area", "An area in the unit named by --label", "M2");
    area->add_option("--label", options->label, "km, m, mi, ft, nm, yd or acres")->required();
    area->callback([options] {
        overrideUnits(options->units);
        const auto text = ConvertTimeDistance::convertMetersToDistanceSquared(options->value, options->label);
        if (!text) throw CommandFailure{kExitUsage, "unknown area unit \"" + options->label + "\""};
        printConversion(options->json, "squareMeters", options->value, text);
    });
}

} // namespace

void addTracksCommands(CLI::App &app, AppContext &context) {
    (void)context;
    addUnitsCommands(app);
}

} // namespace velmora::cli
