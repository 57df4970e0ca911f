// tracks, stats, splits, chart, summary and units: stored tracks analysed, values in the user's units.
#include "Commands.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ChartLayout.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/analysis/TrackDetailLoader.hpp"
#include "Velmora/analysis/TrackSplitsHelper.hpp"
#include "Velmora/analysis/TrackSplitsSection.hpp"
#include "Velmora/analysis/TrackStatistics.hpp"
#include "Velmora/analysis/TrackSummary.hpp"
#include "Velmora/analysis/UnitConversion.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

namespace {

// --units N for one call: the conversions read a copy of the settings with "units" replaced, so
// nothing is written to the home folder.
void overrideUnits(std::optional<std::int64_t> units) {
    // Without --units the installed settings stay as they are and the conversions read the user's
    // own unit system.
    if (!units) return;
    // Every key of the local store is copied first, so the other settings the conversions read
    // keep their values; only "units" differs.
    SettingsStores copy = SettingsStores::inMemory();
    for (const auto& [key, value] : UserDefaults::stores().local->dictionaryRepresentation())
        copy.local->setObject(key, value);
    copy.local->setInteger(SettingsKey::units, *units);
    UserDefaults::install(std::move(copy));
}

void printConversion(bool json, const char* inputName, double input, const std::optional<std::string>& text,
                     const nlohmann::json& extra = nlohmann::json::object()) {
    // A conversion with no text for the chosen unit system ends the command with a failure naming
    // that system's number.
    if (!text)
        throw CommandFailure{kExitFailure,
                             "no text for unit system " +
                                 std::to_string(UserDefaults::checkIntDefaults(SettingsKey::units))};
    if (json) {
        nlohmann::json out = {{inputName, input}, {"text", *text}};
        // Keys of extra replace same-named keys, so the result is like {"meters": 1609.3, "text":
        // …, "number": …}.
        out.update(extra);
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::cout << *text << "\n";
}

void addUnitsCommands(CLI::App& app) {
    auto* units =
        app.add_subcommand("units", "Convert a value to text in the current units")->require_subcommand(1);

    // One set of fields serves every units subcommand; require_subcommand(1) means a single
    // callback reads them per run.
    struct Options {
        double value = 0;
        std::optional<double> rounding;
        std::optional<int> places;
        std::string label;
        std::optional<std::int64_t> units;
        bool json = false;
    };
    // Held by shared pointer because each callback copies it and runs after this function has
    // returned.
    auto options = std::make_shared<Options>();

    // Captures by reference, but is called only while this function runs.
    auto command = [&](const char* name, const char* description, const char* valueName) {
        auto* sub = units->add_subcommand(name, description);
        // A value that is not a finite number has no text in any unit ("nan mi").
        sub->add_option(valueName, options->value, valueName)
            ->required()
            ->check(finiteNumber("not a finite number"));
        sub->add_option("--units", options->units,
                        "Unit system for this call: 0 imperial, 1 metric, 2 nautical")
            ->check(CLI::Range(0, 2));
        sub->add_flag("--json", options->json, "Print JSON");
        return sub;
    };

    auto* distance = command("distance", "A distance with its fallback to metres or feet", "METRES");
    distance->add_option("--rounding", options->rounding,
                         "Below this many long units the text turns to metres or feet (default 1.0)");
    distance->add_option("--places", options->places, "Decimal places, 1 or 2 (default 1)");
    distance->callback([options] {
        // Fewer than one decimal place gives no text in any unit system: say which option it was.
        // A negative or endless threshold has no meaning: every distance would or would never fall
        // back to metres or feet.
        if (options->rounding && !(std::isfinite(*options->rounding) && *options->rounding >= 0))
            throw CommandFailure{kExitUsage, fmt::format("--rounding {}: a number of long units, 0 or more",
                                                         *options->rounding)};
        if (options->places && *options->places < 1)
            throw CommandFailure{kExitUsage, "--places " + std::to_string(*options->places) +
                                                 ": a distance text has 1 or 2 decimal places"};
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
    // The area subcommand alone requires --label and fails with a usage exit when the conversion
    // does not know the label.
    auto* area = command("area", "An area in the unit named by --label", "M2");
    area->add_option("--label", options->label, "km, m, mi, ft, nm, yd (square units), acres or ha")
        ->required();
    area->callback([options] {
        overrideUnits(options->units);
        const auto text = ConvertTimeDistance::convertMetersToDistanceSquared(options->value, options->label);
        if (!text) throw CommandFailure{kExitUsage, "unknown area unit \"" + options->label + "\""};
        printConversion(options->json, "squareMeters", options->value, text);
    });
}

// --- Stored tracks

using nlohmann::json;

std::vector<std::shared_ptr<Track>> allTracksByDate(ManagedObjectContext& main) {
    // All stored tracks, fetched on the main context with no filter and ordered by their "date"
    // attribute.
    return main.fetch<Track>(Predicate(), {SortDescriptor{"date", true}});
}

std::string dateText(const std::optional<Date>& date) {
    return date ? DateFormat::iso8601(*date) : std::string();
}

// JSON has no NaN or infinity, so such values are written as null.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }
json optionalNumber(const std::optional<double>& value) { return value ? number(*value) : json(nullptr); }

void printTable(const std::vector<std::vector<std::string>>& rows) {
    // Widths are per column over all rows, and rows may differ in length: a short row just adds no
    // columns.
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Each cell but the last is padded to its column's width plus two spaces: with widths
            // 9 and a first cell "Track:" that is 9-6+2 = 5 spaces.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        // A row that ends in an empty value (no average speed) ends at its title.
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << line << "\n";
    }
}

// The track list's distance: two decimals, short units below a quarter of the long unit.
std::string trackDistanceText(const Track& track) {
    // A track with no distance shows as zero; a text the conversion cannot give is left empty.
    return ConvertTimeDistance::convertMetersToDistance(track.distance().value_or(0.0), 0.25, 2).value_or("");
}

// Shared by every stored-track subcommand; each reads only the fields it registered.
struct TrackOptions {
    std::string track;
    std::vector<std::string> tracks;
    std::string series = "speed";
    std::optional<std::string> axis;
    bool csv = false;
    bool json = false;
};

// JSON keeps absent numbers and dates as null, while the table prints empty text or zero for them.
void listTracks(AppContext& context, const TrackOptions& options) {
    const auto tracks = allTracksByDate(*context.mainContext());
    if (options.json) {
        json out = json::array();
        for (const auto& t : tracks)
            out.push_back({{"name", t->name().value_or("")},
                           {"date", t->date() ? json(dateText(t->date())) : json(nullptr)},
                           {"type", t->type().value_or("")},
                           {"distance", optionalNumber(t->distance())},
                           {"time", optionalNumber(t->time())},
                           {"distanceText", trackDistanceText(*t)},
                           {"timeText", ConvertTimeDistance::convertSecondsToTime(t->time().value_or(0.0))},
                           {"uniqueID", t->uniqueID().value_or("")}});
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& t : tracks)
        rows.push_back(
            {t->name().value_or(""), dateText(t->date()), t->type().value_or(""), trackDistanceText(*t),
             ConvertTimeDistance::convertSecondsToTime(t->time().value_or(0.0)), t->uniqueID().value_or("")});
    printTable(rows);
}

void showStats(AppContext& context, const TrackOptions& options) {
    auto track = context.findTrack(options.track);
    // Loading also checks the track's elapsed times; any repairs it makes are saved, which the
    // stats command help announces.
    const auto loaded = TrackDetailLoader::loadTrack(track, context.store().dependencies().cloud);
    if (loaded.readError)
        throw CommandFailure{kExitFailure,
                             "the track's points could not be read: " + loaded.readError->describe()};
    const StatsModel& s = loaded.analysis.stats;
    const bool computed = loaded.analysis.computed;
    // The same titled texts feed both outputs: JSON keys them by title, the table appends a colon.
    const auto rows = TrackStatistics::rows(track->distance(), track->time(), loaded.analysis);
    if (options.json) {
        json texts = json::object();
        for (const auto& [title, value] : rows)
            texts[title] = value;
        json out = {
            {"name", track->name().value_or("")},
            {"uniqueID", track->uniqueID().value_or("")},
            {"coursePoints", loaded.coursePointCount},
            {"computed", computed},
            {"repairedPoints", loaded.check.repairedPoints.size()},
            {"timeRepaired", loaded.check.newTime.has_value()},
            {"texts", texts},
        };
        // The raw numbers appear only when the analysis was computed; otherwise JSON has only the
        // texts.
        if (computed)
            out["numbers"] = {{"period", s.period},
                              {"minAltitude", number(s.minAltitudeNumber)},
                              {"maxAltitude", number(s.maxAltitudeNumber)},
                              {"avgAltitude", number(s.avgAltitude)},
                              {"altitudeAscent", number(s.altitudeAscent)},
                              {"altitudeDescent", number(s.altitudeDescent)},
                              {"altitudeDelta", number(s.altitudeDelta)},
                              {"minMaxDelta", number(s.minMaxDelta)},
                              {"minSpeed", number(s.minSpeedNumber)},
                              {"maxSpeed", number(s.maxSpeedNumber)},
                              {"sumSpeed", number(s.sumSpeed)},
                              {"avgSpeedBase", number(s.avgSpeedBase)},
                              {"pace", s.pace},
                              {"count", s.count}};
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::vector<std::vector<std::string>> table = {{"Track:", track->name().value_or("")}};
    for (const auto& [title, value] : rows)
        table.push_back({title + ":", value});
    printTable(table);
    // Sent to stderr so the table on stdout stays clean for piping.
    if (loaded.check.changed()) std::cerr << "velmora: the track's elapsed times were repaired and saved\n";
}

void showSplits(AppContext& context, const TrackOptions& options) {
    auto track = context.findTrack(options.track);
    using Delivery = std::pair<std::vector<TrackSplit>, std::optional<Error>>;
    // The promise is shared so the completion callback can hold it for as long as it lives, on
    // whatever thread it is called.
    auto delivered = std::make_shared<std::promise<Delivery>>();
    auto result = delivered->get_future();
    TrackSplitsHelper::splitsForTrack(
        track,
        [delivered](std::vector<TrackSplit> computed, std::optional<Error> error) {
            // Splits and error travel together; the caller tests the error only after the wait.
            delivered->set_value({std::move(computed), std::move(error)});
        },
        [&context] { return context.store().createBackgroundContext(); });
    // Named members, not a structured binding: the lambdas below capture the splits by reference.
    const Delivery delivery = result.get();
    const auto& splits = delivery.first;
    const auto& error = delivery.second;
    if (error) throw CommandFailure{kExitFailure, "the splits could not be computed: " + error->describe()};

    // The section helpers take the whole list and an index, and an index they give no text for
    // prints as empty.
    auto title = [&splits](std::size_t index) {
        return TrackSplitsSection::rowTitle(splits, index).value_or("");
    };
    auto detail = [&splits](std::size_t index) {
        return TrackSplitsSection::rowDetail(splits, index).value_or("");
    };
    if (options.json) {
        auto location = [](const std::optional<TrackSplit::Location>& l) {
            return l ? json{{"latitude", l->latitude}, {"longitude", l->longitude}} : json(nullptr);
        };
        json out = json::array();
        for (std::size_t i = 0; i < splits.size(); ++i) {
            const auto& split = splits[i];
            // Numbers are one-based for reading, while title and detail take the zero-based index.
            out.push_back({{"number", i + 1},
                           {"title", title(i)},
                           {"detail", detail(i)},
                           {"time", number(split.time)},
                           {"timeElapsed", number(split.timeElapsed)},
                           {"startTimeElapsed", number(split.startTimeElapsed)},
                           {"distance", number(split.distance)},
                           {"speed", number(split.speed)},
                           {"startDate", DateFormat::iso8601(split.startDate)},
                           {"endDate", DateFormat::iso8601(split.endDate)},
                           {"startLocation", location(split.startLocation)},
                           {"endLocation", location(split.endLocation)}});
        }
        std::cout << out.dump(2) << "\n";
        return;
    }
    // Plain output is one line per split: title, two spaces, detail.
    for (std::size_t i = 0; i < splits.size(); ++i)
        std::cout << title(i) << "  " << detail(i) << "\n";
}

void showChart(AppContext& context, const TrackOptions& options) {
    // Without --axis the stored "trackGraphAxis" setting decides; "distance" stores 1, "time"
    // stores 0.
    if (options.axis) {
        // The axis for this call only: the analysis reads a copy of the settings.
        SettingsStores copy = SettingsStores::inMemory();
        for (const auto& [key, value] : UserDefaults::stores().local->dictionaryRepresentation())
            copy.local->setObject(key, value);
        copy.local->setInteger(SettingsKey::trackGraphAxis, *options.axis == "distance" ? 1 : 0);
        UserDefaults::install(std::move(copy));
    }
    auto track = context.findTrack(options.track);
    const auto loaded = TrackDetailLoader::loadTrack(track, context.store().dependencies().cloud);
    if (loaded.readError)
        throw CommandFailure{kExitFailure,
                             "the track's points could not be read: " + loaded.readError->describe()};
    const TrackAnalysis& a = loaded.analysis;
    // Any other series name falls back to speed; CLI::IsMember already limits the choices.
    const ChartDataDisplayObject& series = options.series == "altitude"    ? a.altitudeChart
                                           : options.series == "heartRate" ? a.heartRateChart
                                                                           : a.speedChart;
    const ChartArray& c = series.chartArray;
    // Compared by address to learn which member was chosen; only speed takes its axis key from the
    // analysis instead of the series' key.
    const std::string axisKey = &series == &a.speedChart ? a.speedAxisKey() : series.key;
    const auto labels = ChartLayout::valueAxisLabels(axisKey, c.minValueOrZero(), c.maxValueOrZero());
    // The x axis follows the analysis, which reads the axis setting installed above.
    const char* xName = a.distanceAxis ? "distance" : "time";
    // Absent heart rates enter the series as 0: a series of zeros is a track without a sensor.
    if (&series == &a.heartRateChart && !(c.maxValueOrZero() > 0.0))
        throw CommandFailure{kExitFailure,
                             "the track \"" + track->name().value_or("") + "\" has no heart rate series"};

    // Tables show every value in the user's units, as the labels name them.
    const std::string yTitle = series.title + (series.units.empty() ? "" : " (" + series.units + ")");
    if (options.csv) {
        std::cout << (a.distanceAxis ? "Distance" : "Time") << " ("
                  << ChartLayout::xSampleUnit(a.distanceAxis) << ")," << yTitle << "\n";
        // Each row pairs the i-th x value from timeArray with the i-th data value, so timeArray
        // must be at least as long as dataArray.
        for (std::size_t i = 0; i < c.dataArray.size(); ++i)
            std::cout << ChartLayout::xSampleText(c.timeArray[i], a.distanceAxis) << ","
                      << ChartLayout::sampleText(axisKey, c.dataArray[i]) << "\n";
        return;
    }
    if (options.json) {
        json points = json::array();
        for (std::size_t i = 0; i < c.dataArray.size(); ++i)
            points.push_back({number(c.timeArray[i]), number(c.dataArray[i])});
        std::cout << json{{"title", series.title},
                          {"key", series.key},
                          {"units", series.units},
                          {"axis", xName},
                          // The numbers of JSON stay SI: seconds or metres against m/s, m or bpm.
                          {"pointUnits",
                           {a.distanceAxis ? "m" : "s", series.key == "speed"      ? "m/s"
                                                        : series.key == "altitude" ? "m"
                                                                                   : "bpm"}},
                          {"noData", a.noChartData},
                          {"min", optionalNumber(c.minValue)},
                          {"max", optionalNumber(c.maxValue)},
                          {"sum", number(c.sumValue)},
                          {"average", number(c.avgValue)},
                          {"valueAxisLabels", labels},
                          {"points", points}}
                         .dump(2)
                  << "\n";
        return;
    }
    std::cout << yTitle << " against " << xName << " (" << ChartLayout::xSampleUnit(a.distanceAxis) << "), "
              << c.dataArray.size() << " points" << (a.noChartData ? ", no data to show" : "") << "\n";
    // Relies on valueAxisLabels returning at least five labels.
    std::cout << "value axis: " << labels[0] << " " << labels[1] << " " << labels[2] << " " << labels[3]
              << " " << labels[4] << "\n";
    for (std::size_t i = 0; i < c.dataArray.size(); ++i)
        std::cout << ChartLayout::xSampleText(c.timeArray[i], a.distanceAxis) << "\t"
                  << ChartLayout::sampleText(axisKey, c.dataArray[i]) << "\n";
}

void showSummary(AppContext& context, const TrackOptions& options) {
    auto& main = *context.mainContext();
    std::vector<std::shared_ptr<Track>> tracks;
    // With no TRACK arguments every stored track is summarised; each named key is looked up with
    // findTrack.
    if (options.tracks.empty()) {
        tracks = allTracksByDate(main);
    } else {
        for (const auto& key : options.tracks)
            tracks.push_back(context.findTrack(key));
    }
    // Reached when no track is stored at all, since named tracks come from findTrack.
    if (tracks.empty()) throw CommandFailure{kExitFailure, "no tracks"};
    std::optional<TrackSummary> summary;
    // The summary is delivered through the main run loop, with background contexts made by the
    // factory for its work.
    TrackSummary::summaryForTracks(
        tracks, [&summary](TrackSummary s) { summary = std::move(s); }, RunLoop::main(),
        [&context] { return context.store().createBackgroundContext(); });
    // Runs the main loop until the callback has stored a summary; every dereference of summary
    // below depends on this.
    RunLoop::main()->runUntil([&summary] { return summary.has_value(); });
    if (options.json) {
        json rows = json::array();
        for (const auto& row : summary->rows)
            rows.push_back({{"title", row.title}, {"value", row.value}});
        std::cout << json{{"trackCount", summary->trackCount},
                          {"totalTime", number(summary->totalTime)},
                          {"totalDistance", number(summary->totalDistance)},
                          {"averageSpeed", optionalNumber(summary->averageSpeed)},
                          {"skippedTracks", summary->skippedTracks},
                          {"rows", rows}}
                         .dump(2)
                  << "\n";
        return;
    }
    std::vector<std::vector<std::string>> table;
    for (const auto& row : summary->rows)
        table.push_back({row.title + ":", row.value});
    printTable(table);
}

void addStoredTrackCommands(CLI::App& app, AppContext& context) {
    // One set of fields shared by all these subcommands and kept alive by the callbacks' copies of
    // the pointer.
    auto options = std::make_shared<TrackOptions>();
    // Adds the required TRACK argument and --json to a subcommand; captures by reference but is
    // called only here.
    auto trackArgument = [&](CLI::App* sub) {
        sub->add_option("TRACK", options->track,
                        "The track's uniqueID or its name (when no other track has it)")
            ->required();
        sub->add_flag("--json", options->json, "Print JSON");
    };

    auto* tracks = app.add_subcommand("tracks", "Stored tracks")->require_subcommand(1);
    auto* list =
        tracks->add_subcommand("list", "Every track with its date, type, distance, time and uniqueID");
    list->add_flag("--json", options->json, "Print JSON");
    // Callbacks hold context by reference, so the AppContext must outlive the parse that runs
    // them.
    list->callback([&context, options] { listTracks(context, *options); });

    auto* stats = app.add_subcommand(
        "stats", "A track's statistics as its detail shows them (repairs of its elapsed times are saved)");
    trackArgument(stats);
    stats->callback([&context, options] { showStats(context, *options); });

    auto* splits =
        app.add_subcommand("splits", "A track's splits of the split distance (\"trackSplitDistance\")");
    trackArgument(splits);
    splits->callback([&context, options] { showSplits(context, *options); });

    auto* chart = app.add_subcommand("chart", "One chart series of a track against time or distance");
    trackArgument(chart);
    chart->add_option("--series", options->series, "speed, altitude or heartRate")
        ->check(CLI::IsMember({"speed", "altitude", "heartRate"}))
        ->capture_default_str();
    chart->add_option("--axis", options->axis, "time or distance (default: the \"trackGraphAxis\" setting)")
        ->check(CLI::IsMember({"time", "distance"}));
    chart->add_flag("--csv", options->csv, "Print the points as CSV");
    chart->callback([&context, options] { showChart(context, *options); });

    auto* summary = app.add_subcommand("summary", "Totals and averages over tracks (default: every track)");
    // Takes any number of tracks, including none.
    summary->add_option("TRACK", options->tracks, "Tracks by uniqueID or unique name");
    summary->add_flag("--json", options->json, "Print JSON");
    summary->callback([&context, options] { showSummary(context, *options); });
}

} // namespace

// Stored-track commands are registered before the units commands on the same app.
void addTracksCommands(CLI::App& app, AppContext& context) {
    addStoredTrackCommands(app, context);
    addUnitsCommands(app);
}

} // namespace velmora::cli
