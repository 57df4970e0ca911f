// maps, tiles: map types, custom templates, single tiles and offline areas.
#include "Commands.hpp"

#include "Platform/FileUtil.hpp"
#include "Platform/HttpClient.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/maps/CustomMapTemplates.hpp"
#include "Velmora/maps/DownloadMapTiles.hpp"
#include "Velmora/maps/OfflineMapList.hpp"
#include "Velmora/maps/TileOverlay.hpp"
#include "VelmoraKit/model/CustomMap.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Predicate.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace velmora::cli {

namespace {

using nlohmann::json;

// An exact, case-sensitive match against the built-in titles. A custom map reusing a built-in
// title is therefore always treated as the built-in.
bool isBuiltIn(const std::string& title) {
    const auto& titles = TileOverlay::builtInMapTypes();
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// The tile source a --map names: a built-in title, or a custom map from the store.
TileSource sourceFor(AppContext& context, const std::string& title) {
    // Built-in titles are checked first. Only then is a custom map looked up in the main store
    // context.
    if (isBuiltIn(title)) return TileSource(title);
    if (auto custom = CustomMapTemplates::templateForTitle(*context.mainContext(), title))
        return TileSource(title, std::move(custom));
    throw CommandFailure{kExitFailure,
                         fmt::format("no map type named \"{}\" (see `velmora maps types`)", title)};
}

// Returns nullopt both for built-in titles and for unknown ones. Callers that must reject unknown
// titles check separately, as tiles get does through isCustomMap.
std::optional<CustomMapTemplate> templateFor(AppContext& context, const std::string& title) {
    if (isBuiltIn(title)) return std::nullopt;
    return CustomMapTemplates::templateForTitle(*context.mainContext(), title);
}

// Corners as the downloader takes them: upperLeft is north-west, lowerRight is south-east.
struct BoundingBox {
    LocationCoordinate upperLeft, lowerRight;
};

// The trailing %c makes sscanf return 5 when anything follows the fourth number, so "1,2,3,4x"
// fails like too few numbers. Equal edges pass, but a west edge east of the east edge does not.
// For example, "47.1,8.2,47.5,8.9" gives upperLeft (47.5, 8.2) and lowerRight (47.1, 8.9).
BoundingBox parseBox(const std::string& text) {
    double s = 0, w = 0, n = 0, e = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf%c", &s, &w, &n, &e, &tail) != 4 || !std::isfinite(s) ||
        !std::isfinite(w) || !std::isfinite(n) || !std::isfinite(e) || s > n || w > e || s < -90 || n > 90 ||
        w < -180 || e > 180)
        throw CommandFailure{kExitUsage,
                             fmt::format("--bbox: \"{}\" is not SOUTH,WEST,NORTH,EAST in degrees", text)};
    return BoundingBox{{n, w}, {s, e}};
}

// The blank tile is recognised before the PNG and JPEG signatures are tested, so it is reported as
// blank even if it is itself a PNG. Anything unrecognised is "data".
std::string formatOf(const std::vector<std::uint8_t>& data) {
    if (data == TileOverlay::blankTileData()) return "blank";
    if (data.size() >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        return "png";
    if (data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return "jpeg";
    return "data";
}

void addMaps(CLI::App& app, AppContext& context) {
    auto* maps = app.add_subcommand("maps", "Map types and custom tile templates")->require_subcommand(1);

    // The flag is held in a shared_ptr because CLI11 writes it after addMaps has returned.
    auto json_ = std::make_shared<bool>(false);
    auto* types = maps->add_subcommand("types", "List the map types");
    types->add_flag("--json", *json_, "Print JSON");
    // Lists built-in types first with an empty template, then custom maps sorted by name in
    // ascending order.
    types->callback([&context, json_] {
        json list = json::array();
        auto add = [&](const std::string& title, const TileSource& source, const std::string& url) {
            list.push_back({{"title", title},
                            {"custom", source.isCustomMap()},
                            {"folder", source.folder()},
                            {"maxZoom", TileOverlay::maxZoomForMapType(title)},
                            {"tileSize", TileOverlay::customTileSizeForCustomMapType(title)},
                            {"canDownload", DownloadMapTiles::canDownloadMapType(title)},
                            {"canBulkDownload", DownloadMapTiles::canBulkDownloadMapType(title)},
                            {"template", url}});
        };
        for (const auto& title : TileOverlay::builtInMapTypes())
            add(title, TileSource(title), "");
        for (const auto& map : context.mainContext()->fetch<CustomMap>({}, {SortDescriptor{"name", true}})) {
            auto t = CustomMapTemplate::fromCustomMap(*map);
            add(t.name, TileSource(t.name, t), t.url);
        }
        if (*json_) {
            std::cout << list.dump(2) << "\n";
            return;
        }
        // The text form reads back from the JSON entries, so both outputs show the same figures.
        for (const auto& entry : list) {
            std::cout << fmt::format(
                "{}  (max zoom {}, {} px{}{})\n", entry["title"].get<std::string>(),
                entry["maxZoom"].get<int>(), entry["tileSize"].get<double>(),
                entry["canBulkDownload"].get<bool>() ? ", area downloads" : "",
                entry["custom"].get<bool>() ? ", custom: " + entry["template"].get<std::string>() : "");
        }
    });

    struct AddOptions {
        std::string name, url;
        bool flipped = false;
    };
    auto add = std::make_shared<AddOptions>();
    auto* addCommand = maps->add_subcommand("add-custom", "Add a map type from a tile URL template");
    addCommand->add_option("NAME", add->name, "Title of the map type")->required();
    addCommand
        ->add_option("TEMPLATE", add->url,
                     std::string("http(s) template with {z}, {x}, {y} and an optional server range, e.g. ") +
                         CustomMapTemplates::kExampleTemplate)
        ->required();
    addCommand->add_flag("--flipped", add->flipped, "Rows are counted from the bottom (TMS)");
    // A template addCustomMap rejects is a usage error. A failed save of the main context is a
    // plain failure, and nothing is printed.
    addCommand->callback([&context, add] {
        auto main = context.mainContext();
        auto map = CustomMapTemplates::addCustomMap(*main, add->name, add->url, add->flipped);
        if (!map) throw CommandFailure{kExitUsage, map.error().describe()};
        if (auto saved = main->save(); !saved) throw CommandFailure{kExitFailure, saved.error().describe()};
        std::cout << fmt::format("added \"{}\" (tiles in {})\n", add->name, (*map)->localPath().value_or(""));
    });

    auto removeName = std::make_shared<std::string>();
    auto* remove = maps->add_subcommand("remove-custom", "Remove a custom map type");
    remove->add_option("NAME", *removeName, "Title of the map type")->required();
    // The TileStore under context.home is passed so the map's stored tiles can be handled along
    // with its record.
    remove->callback([&context, removeName] {
        if (auto removed = CustomMapTemplates::removeCustomMap(*context.mainContext(), *removeName,
                                                               TileStore(context.home));
            !removed)
            throw CommandFailure{kExitFailure, removed.error().describe()};
        std::cout << fmt::format("removed \"{}\"\n", *removeName);
    });
}

// Shows the download on stderr when it is a terminal; remembers the end.
class TerminalProgress final : public DownloadMapTilesUI {
  public:
    // Draws a 30-character bar, redrawn in place with \r. filled = 30·done/total in integer
    // arithmetic: done 50 of 200 gives 7. A total of 0 draws a full bar.
    void progressDidChange(const std::string& title, std::int64_t done, std::int64_t total) override {
        if (!terminal_) return;
        constexpr int kWidth = 30;
        const int filled = total > 0 ? static_cast<int>(kWidth * done / total) : kWidth;
        std::cerr << fmt::format("\r{} [{}{}] {}/{}", title,
                                 std::string(static_cast<std::size_t>(filled), '#'),
                                 std::string(static_cast<std::size_t>(kWidth - filled), ' '), done, total)
                  << std::flush;
    }
    // Sets the flag that runDownload's run loop waits on. The newline ends the progress line on a
    // terminal.
    void downloadMapTilesComplete() override {
        if (terminal_) std::cerr << "\n";
        complete = true;
    }
    // Only the alert's title is kept.
    void showAlert(const std::string& title, const std::string&) override { alert = title; }

    bool complete = false;
    std::string alert;

  private:
    // Decided once, when the object is constructed: progress appears only when stderr (descriptor
    // 2) is a terminal.
    bool terminal_ = ::isatty(2) == 1;
};

// Ctrl-C (and SIGTERM) cancel the download: the signals are blocked in every thread (the mask is
// set before the downloader starts its threads, which inherit it) and taken by a thread of their
// own, so the cancel runs as ordinary code, never inside a signal handler.
class InterruptCancels {
  public:
    // Blocks both signals in the calling thread and saves the old mask. Threads started afterwards
    // inherit the block, so the signals reach only sigtimedwait.
    InterruptCancels() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    // sigtimedwait returns the signal number on success and -1 on timeout. The 200 ms timeout lets
    // the loop notice stop_ at least that often.
    void watch(DownloadMapTiles& downloader) {
        watcher_ = std::thread([this, &downloader] {
            const timespec tick{0, 200'000'000};
            while (!stop_) {
                if (sigtimedwait(&set_, nullptr, &tick) > 0) downloader.progressBarCancel();
            }
        });
    }
    // Joins the watcher, which may take up to one 200 ms tick, before the old mask is restored, so
    // the thread never waits on signals the rest of the process has unblocked.
    ~InterruptCancels() {
        stop_ = true;
        if (watcher_.joinable()) watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

  private:
    sigset_t set_{}, previous_{};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// Only one of bbox, track and group may be set, which the option exclusions enforce. zoom is used
// only with bbox.
struct DownloadOptions {
    std::optional<std::string> bbox, track, group, name;
    std::optional<int> zoom;
    std::string map;
    bool json = false;
};

// start returns false when the shared downloader is busy. key, when non-null, is read only after
// start has run, so it carries the key the start just produced.
void runDownload(AppContext& context, const std::function<bool(DownloadMapTiles&)>& start, bool asJson,
                 std::optional<std::string>* key) {
    // Declared first, so the signal mask is in place before start lets the downloader spawn
    // threads.
    InterruptCancels interrupts;
    auto& downloader = DownloadMapTiles::sharedInstance();
    interrupts.watch(downloader);
    TerminalProgress progress;
    downloader.setupWithViewController(&progress);
    // Nothing has been downloaded when this throws. The destructors still restore the signal mask.
    if (!start(downloader)) throw CommandFailure{kExitFailure, "a download is already running"};
    auto loop = RunLoop::main();
    // Waits for the complete callback, then for the downloader's own workers to finish.
    loop->runUntil([&] { return progress.complete; });
    downloader.waitUntilFinished();
    // Detaches the local progress object before it goes out of scope.
    downloader.setupWithViewController(nullptr);
    const auto counters = downloader.counters();
    const auto failures = downloader.failures();
    // Both a null key pointer and an empty optional give an empty key, which drops the key output
    // and the resume hint.
    const std::string keyText = key && *key ? **key : "";
    // Formats a failure as "z/x/y: cause".
    const auto describe = [](const DownloadMapTiles::TileFailure& f) {
        return fmt::format("{}/{}/{}: {}", f.z, f.x, f.y, f.cause);
    };
    if (asJson) {
        json out = {{"downloaded", counters.downloaded}, {"stored", counters.stored()},
                    {"failed", counters.failed},         {"fetched", counters.fetched},
                    {"copied", counters.copied},         {"alreadyStored", counters.alreadyStored},
                    {"total", counters.total},           {"cancelled", counters.cancelled}};
        if (!failures.empty()) out["firstFailure"] = describe(failures.front());
        if (!keyText.empty()) out["key"] = keyText;
        std::cout << out.dump() << "\n";
    } else {
        // Every tile is one of these four, so they add up to the tiles finished.
        std::cout << fmt::format("{} {}/{} tiles ({} fetched, {} copied from the cache, {} already stored, "
                                 "{} failed)\n",
                                 counters.cancelled ? "Download Canceled:" : "Downloaded", counters.stored(),
                                 counters.total, counters.fetched, counters.copied, counters.alreadyStored,
                                 counters.failed);
        if (!keyText.empty()) std::cout << "area " << keyText << "\n";
    }
    // With verbose set, every failure goes to stderr, not just the first.
    if (context.verbose)
        for (const auto& failure : failures)
            std::cerr << "failed " << describe(failure) << "\n";
    // Cancellation is checked before failures, so a cancelled run exits 130 with no message, even
    // if tiles failed.
    if (counters.cancelled) throw CommandFailure{130, ""};
    // When the area has a key, the message ends with the exact resume command for it.
    if (!failures.empty()) {
        std::string message = fmt::format("{} of {} tiles failed; the first: {}", failures.size(),
                                          counters.total, describe(failures.front()));
        if (!keyText.empty())
            message += fmt::format("\nthe area is incomplete: velmora tiles resume {}", keyText);
        throw CommandFailure{kExitFailure, message};
    }
}

// Points without both coordinates are skipped. The callback returns true to continue, and a failed
// walk is turned into a command failure.
std::vector<LocationCoordinate> trackPoints(AppContext& context, const std::string& name) {
    auto track = context.findTrack(name);
    std::vector<LocationCoordinate> points;
    const auto status = context.mainContext()->forEachCoursePoint(*track, [&](const CoursePointValues& p) {
        if (p.latitude && p.longitude) points.push_back({*p.latitude, *p.longitude});
        return true;
    });
    if (!status) throw CommandFailure{kExitFailure, status.error().describe()};
    return points;
}

// Looks the group up by uniqueID first and falls back to its name. Waypoints lacking a coordinate
// are skipped.
std::vector<LocationCoordinate> groupWaypoints(AppContext& context, const std::string& name) {
    auto main = context.mainContext();
    auto group = main->objectWithUniqueID<WaypointGroup>(name);
    if (!group) group = main->objectWithName<WaypointGroup>(name);
    if (!group) throw CommandFailure{kExitFailure, fmt::format("no waypoint group \"{}\"", name)};
    std::vector<LocationCoordinate> points;
    for (const auto& waypoint : main->fetch<Waypoint>(Predicate::equal("group", group.get())))
        if (waypoint->latitude() && waypoint->longitude())
            points.push_back({*waypoint->latitude(), *waypoint->longitude()});
    return points;
}

void addTiles(CLI::App& app, AppContext& context) {
    auto* tiles = app.add_subcommand("tiles", "Single tiles and offline map areas")->require_subcommand(1);

    struct GetOptions {
        std::int64_t z = 0, x = 0, y = 0;
        std::string map;
        std::optional<std::string> output;
        bool offline = false, json = false;
    };
    auto get = std::make_shared<GetOptions>();
    auto* getCommand =
        tiles->add_subcommand("get", "Fetch one tile through the map's look-up (stores first)");
    // Zoom is limited to 0–30, which keeps 1 << z within std::int64_t below.
    getCommand->add_option("Z", get->z)->required()->check(CLI::Range(0, 30));
    getCommand->add_option("X", get->x)->required()->check(CLI::NonNegativeNumber);
    getCommand->add_option("Y", get->y)->required()->check(CLI::NonNegativeNumber);
    getCommand->add_option("--map", get->map, "Map type title")->required();
    getCommand->add_option("-o,--output", get->output, "Write the tile to FILE");
    getCommand->add_flag("--offline", get->offline, "Only stored tiles, never the network");
    getCommand->add_flag("--json", get->json, "Print JSON");
    getCommand->callback([&context, get] {
        // A zoom has 2^z columns and rows, numbered from 0.
        const std::int64_t last = (std::int64_t{1} << get->z) - 1;
        if (get->x > last || get->y > last)
            throw CommandFailure{kExitUsage,
                                 fmt::format("tile {}/{}/{} does not exist: at zoom {} x and y run "
                                             "from 0 to {}",
                                             get->z, get->x, get->y, get->z, last)};
        // Each run builds its own overlay on the tile store under context.home with a fresh
        // HttpClient.
        TileOverlay overlay(TileStore(context.home), std::make_shared<HttpClient>());
        overlay.setupTileOverlayWithCustomMapType(get->map, templateFor(context, get->map));
        // An unknown title gets no template from templateFor, so the overlay is not custom. That
        // case is rejected here.
        if (!isBuiltIn(get->map) && !overlay.isCustomMap())
            throw CommandFailure{kExitFailure, fmt::format("no map type named \"{}\"", get->map)};
        overlay.setLocalMapsOnly(get->offline);
        // The promise turns the callback into a blocking wait. get() returns once the callback has
        // set the value, on whatever thread it runs.
        std::promise<std::pair<std::optional<std::vector<std::uint8_t>>, std::optional<Error>>> answer;
        overlay.loadTileAtPath(
            TilePath{get->x, get->y, get->z, 1.0},
            [&](std::optional<std::vector<std::uint8_t>> data, std::optional<Error> error) {
                answer.set_value({std::move(data), std::move(error)});
            });
        auto [data, error] = answer.get_future().get();
        // An error wins over data. No data and no error means the server had no tile.
        if (error) throw CommandFailure{kExitFailure, error->describe()};
        if (!data) throw CommandFailure{kExitFailure, "no tile (the server had none)"};
        // The file is written before anything is printed, so a write failure leaves no success
        // line.
        if (get->output) {
            if (auto written = writeFileAtomically(*get->output, *data); !written)
                throw CommandFailure{kExitFailure, written.error().describe()};
        }
        const std::string format = formatOf(*data);
        if (get->json) {
            std::cout << json{{"z", get->z},
                              {"x", get->x},
                              {"y", get->y},
                              {"bytes", data->size()},
                              {"format", format}}
                             .dump()
                      << "\n";
        } else {
            std::cout << fmt::format("{}/{}/{}: {} ({} bytes)\n", get->z, get->x, get->y,
                                     format == "blank" ? "blank tile" : format, data->size());
        }
    });

    struct EstimateOptions {
        std::string bbox, map;
        int zoom = 0;
        bool json = false;
    };
    auto estimate = std::make_shared<EstimateOptions>();
    auto* estimateCommand =
        tiles->add_subcommand("estimate", "Count the tiles of an area and estimate their size");
    estimateCommand->add_option("--bbox", estimate->bbox, "SOUTH,WEST,NORTH,EAST in degrees")->required();
    estimateCommand->add_option("--zoom", estimate->zoom, "Highest zoom level")
        ->required()
        ->check(CLI::Range(0, 30));
    estimateCommand->add_option("--map", estimate->map, "Map type title")->required();
    estimateCommand->add_flag("--json", estimate->json, "Print JSON");
    estimateCommand->callback([&context, estimate] {
        // The box is parsed first. sourceFor runs only to reject an unknown map title, and its
        // result is discarded.
        const auto box = parseBox(estimate->bbox);
        (void)sourceFor(context, estimate->map);
        // Caps the zoom at the map's highest: --zoom 20 on a map whose maximum is 17 estimates
        // zoom 0–17.
        const int zoom = std::min(estimate->zoom, DownloadMapTiles::zoomLevelMax(estimate->map));
        const auto count =
            DownloadMapTiles::tileCountForUpperLeftCoordinate(box.upperLeft, box.lowerRight, zoom, 0);
        // An area counts as allowed only if its tile count is acceptable and the map permits area
        // downloads.
        const bool allowed = DownloadMapTiles::areaDownloadAllowed(count, estimate->map) &&
                             DownloadMapTiles::canBulkDownloadMapType(estimate->map);
        const auto size = DownloadMapTiles::sizeTextForCount(count);
        if (estimate->json) {
            std::cout << json{{"zoom", zoom}, {"tiles", count}, {"size", size}, {"allowed", allowed}}.dump()
                      << "\n";
        } else {
            std::cout << fmt::format("zoom 0-{}: {} tiles, {}{}\n", zoom, count, size,
                                     allowed ? "" : " - too large or not downloadable");
        }
    });

    auto download = std::make_shared<DownloadOptions>();
    auto* downloadCommand =
        tiles->add_subcommand("download", "Download an area, a track's or a group's tiles");
    auto* bboxOption =
        downloadCommand->add_option("--bbox", download->bbox, "SOUTH,WEST,NORTH,EAST in degrees");
    auto* trackOption = downloadCommand->add_option("--track", download->track, "Track uniqueID or name");
    auto* groupOption =
        downloadCommand->add_option("--group", download->group, "Waypoint group uniqueID or name");
    // CLI11 rejects any two of --bbox, --track and --group together. Giving none of them is caught
    // in the callback.
    bboxOption->excludes(trackOption)->excludes(groupOption);
    trackOption->excludes(groupOption);
    downloadCommand->add_option("--zoom", download->zoom, "Highest zoom level (with --bbox)")
        ->check(CLI::Range(0, 30));
    downloadCommand->add_option("--map", download->map, "Map type title")->required();
    downloadCommand->add_option("--name", download->name, "Name of the area");
    downloadCommand->add_flag("--json", download->json, "Print JSON");
    downloadCommand->callback([&context, download] {
        // Resolved first, so an unknown map fails before any other check.
        auto source = sourceFor(context, download->map);
        std::optional<std::string> key;
        if (download->bbox) {
            // --zoom is optional at parse time because only the --bbox path needs it.
            if (!download->zoom) throw CommandFailure{kExitUsage, "--bbox needs --zoom"};
            const auto box = parseBox(*download->bbox);
            if (!DownloadMapTiles::canBulkDownloadMapType(download->map))
                throw CommandFailure{kExitFailure,
                                     fmt::format("\"{}\" cannot be downloaded by area", download->map)};
            // Repeats the estimate's checks, so a refused area fails before any tile is fetched.
            const int zoom = std::min(*download->zoom, DownloadMapTiles::zoomLevelMax(download->map));
            const auto count =
                DownloadMapTiles::tileCountForUpperLeftCoordinate(box.upperLeft, box.lowerRight, zoom, 0);
            if (!DownloadMapTiles::areaDownloadAllowed(count, download->map))
                throw CommandFailure{kExitFailure,
                                     fmt::format("{} tiles ({}) are too many for one area", count,
                                                 DownloadMapTiles::sizeTextForCount(count))};
            runDownload(
                context,
                [&](DownloadMapTiles& d) {
                    // No key means the downloader did not start, which runDownload reports as a
                    // running download. The key is also printed and used in the resume hint.
                    key = d.downloadArea(source, box.upperLeft, box.lowerRight, zoom, download->name);
                    return key.has_value();
                },
                download->json, &key);
            return;
        }
        if (!download->track && !download->group)
            throw CommandFailure{kExitUsage, "download needs --bbox, --track or --group"};
        // Track and group downloads need only canDownloadMapType, not the area permission.
        if (!DownloadMapTiles::canDownloadMapType(download->map))
            throw CommandFailure{kExitFailure, fmt::format("\"{}\" cannot be downloaded", download->map)};
        const auto points = download->track ? trackPoints(context, *download->track)
                                            : groupWaypoints(context, *download->group);
        // A track or group without any coordinates fails here and never reaches the downloader.
        if (points.empty()) throw CommandFailure{kExitFailure, "no positions to download around"};
        runDownload(
            context,
            [&](DownloadMapTiles& d) {
                return download->track ? d.downloadTilesForTrack(points, source)
                                       : d.downloadTilesForGroup(points, source);
            },
            download->json, nullptr);
    });

    auto areasJson = std::make_shared<bool>(false);
    auto* areas = tiles->add_subcommand("areas", "List the offline areas, newest first");
    areas->add_flag("--json", *areasJson, "Print JSON");
    areas->callback([areasJson] {
        const auto all = OfflineArea::all();
        if (*areasJson) {
            json list = json::array();
            for (std::size_t i = 0; i < all.size(); ++i) {
                const auto& a = all[i];
                // Titles are numbered from 1 in list order. cacheName is null when the area has
                // none.
                list.push_back({{"key", a.keyValue},
                                {"title", a.title(static_cast<std::int64_t>(i + 1))},
                                {"name", a.name},
                                {"cacheName", a.cacheName ? json(*a.cacheName) : json()},
                                {"zoomLevel", a.zoomLevel},
                                {"bbox",
                                 {a.lowerRight.latitude, a.upperLeft.longitude, a.upperLeft.latitude,
                                  a.lowerRight.longitude}},
                                {"totalTileCount", a.totalTileCount},
                                {"downloadedTileCount", a.downloadedTileCount},
                                {"resume", a.canResume()}});
            }
            std::cout << list.dump(2) << "\n";
            return;
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto& a = all[i];
            std::cout << fmt::format("{}  {}\n  {}{}\n", a.keyValue,
                                     a.title(static_cast<std::int64_t>(i + 1)), a.tileSizeText(),
                                     a.canResume() ? "  Resume" : "");
        }
    });

    // Shared shape for resume, rename and delete, which each fill the fields they need.
    struct KeyOptions {
        std::string key, name;
        bool json = false;
    };
    auto resume = std::make_shared<KeyOptions>();
    auto* resumeCommand = tiles->add_subcommand("resume", "Resume an area's download");
    resumeCommand->add_option("KEY", resume->key, "Area key")->required();
    resumeCommand->add_flag("--json", resume->json, "Print JSON");
    resumeCommand->callback([&context, resume] {
        // The area's map name selects a custom template, nullopt for built-ins. The key is passed
        // so an incomplete resume names itself in the hint.
        const auto area = OfflineArea::withKey(resume->key);
        if (!area) throw CommandFailure{kExitFailure, fmt::format("no area \"{}\"", resume->key)};
        auto custom = templateFor(context, area->name);
        std::optional<std::string> key = resume->key;
        runDownload(
            context, [&](DownloadMapTiles& d) { return d.resumeArea(resume->key, custom); }, resume->json,
            &key);
    });

    auto rename = std::make_shared<KeyOptions>();
    auto* renameCommand = tiles->add_subcommand("rename", "Name an area (\"Cache Name\")");
    renameCommand->add_option("KEY", rename->key, "Area key")->required();
    renameCommand->add_option("NAME", rename->name, "Cache name")->required();
    renameCommand->callback([rename] {
        // A false return is reported as an unknown key.
        if (!OfflineMapList::rename(rename->key, rename->name))
            throw CommandFailure{kExitFailure, fmt::format("no area \"{}\"", rename->key)};
    });

    auto remove = std::make_shared<KeyOptions>();
    auto* deleteCommand = tiles->add_subcommand("delete", "Delete an area's tiles and its record");
    deleteCommand->add_option("KEY", remove->key, "Area key")->required();
    deleteCommand->callback([&context, remove] {
        // The area is looked up first, both to reject unknown keys and to get the map name whose
        // template locates its tiles.
        const auto area = OfflineArea::withKey(remove->key);
        if (!area) throw CommandFailure{kExitFailure, fmt::format("no area \"{}\"", remove->key)};
        OfflineMapList list{TileStore(context.home)};
        const auto name = list.deleteArea(remove->key, templateFor(context, area->name));
        std::cout << fmt::format("deleted {} area {}\n", name.value_or(""), remove->key);
    });

    // At most one of temp, all and map is allowed. Without any of them the callback fails with a
    // usage error.
    struct ClearOptions {
        bool temp = false, all = false;
        std::optional<std::string> map;
    };
    auto clear = std::make_shared<ClearOptions>();
    auto* clearCommand = tiles->add_subcommand("clear", "Delete the browsing cache or stored tiles");
    auto* tempFlag = clearCommand->add_flag("--temp", clear->temp, "The browsing cache");
    auto* allFlag = clearCommand->add_flag("--all", clear->all, "Every stored tile");
    auto* mapOption = clearCommand->add_option("--map", clear->map, "The stored tiles of one map type");
    tempFlag->excludes(allFlag)->excludes(mapOption);
    allFlag->excludes(mapOption);
    clearCommand->callback([&context, clear] {
        OfflineMapList list{TileStore(context.home)};
        if (clear->temp) {
            // Prints the result line that each OfflineMapList call returns.
            std::cout << list.clearTempCache() << "\n";
        } else if (clear->all) {
            std::cout << list.deleteAllMaps() << "\n";
        } else if (clear->map) {
            // sourceFor rejects an unknown map before anything is deleted.
            std::cout << list.deleteCurrentMaps(sourceFor(context, *clear->map)) << "\n";
        } else {
            throw CommandFailure{kExitUsage, "clear needs --temp, --all or --map TYPE"};
        }
    });
}

} // namespace

// Registers the maps group before the tiles group.
void addMapsCommands(CLI::App& app, AppContext& context) {
    addMaps(app, context);
    addTiles(app, context);
}

} // namespace velmora::cli
