#include "Velmora/interchange/ImportGPX.hpp"

#include "Platform/Clock.hpp"
#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "Velmora/formats/GpxPoint.hpp"
#include "Velmora/formats/XmlStream.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/interchange/detail/ImportEntities.hpp"
#include "Velmora/interchange/detail/PointPipeline.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/PointCheck.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <ranges>

namespace velmora {

namespace {

using gpx::Field;
using gpx::localName;
using gpx::PointText;
using gpx::TextCollector;

bool isPoint(std::string_view name) { return name == "trkpt" || name == "rtept"; }

// Which tracks' times are trusted: every run of points has a time on every point, 80 % distinct.
class TimeSurvey final : public XmlStream::Handler {
  public:
    std::vector<bool> trusted; // one per track, in document order

    void startElement(std::string_view name, const char* const* attributes) override {
        (void)attributes;
        ++depth_;
        if (depth_ == 1) return;
        if (depth_ == 2) {
            inTrack_ = name == "trk" || name == "rte";
            isRoute_ = name == "rte";
            hasChild_ = sawRun_ = false;
            return;
        }
        if (!inTrack_) return;
        if (depth_ == 3) {
            if (!hasChild_) {
                hasChild_ = true;
                trusted.push_back(true);
            }
            if (!isRoute_) {
                // Every element from the first segment on is a run of its own.
                if (!sawRun_ && name == "trkseg") sawRun_ = true;
                if (sawRun_) beginRun();
            } else {
                // A route's points run from its first `rtept` to its end.
                if (!sawRun_ && name == "rtept") {
                    sawRun_ = true;
                    beginRun();
                }
                if (sawRun_ && isPoint(name)) beginPoint();
            }
            return;
        }
        const int pointDepth = isRoute_ ? 3 : 4;
        if (depth_ == pointDepth && sawRun_ && isPoint(name)) {
            beginPoint();
        } else if (depth_ == pointDepth + 1 && inPoint_ && !timeSeen_ && name == "time") {
            timeSeen_ = true;
            collecting_ = true;
            timeText_.clear();
        }
    }

    void characters(std::string_view text) override {
        // A time is 20-odd characters: a longer text is no time, and is not held.
        if (collecting_ && timeText_.size() < 64) timeText_.append(text.substr(0, 64 - timeText_.size()));
    }

    void endElement(std::string_view) override {
        const int depth = depth_--;
        if (!inTrack_ || depth < 2) return;
        if (depth == 2) {
            if (hasChild_ && isRoute_ && sawRun_) trusted.back() = runTrusted();
            inTrack_ = false;
            return;
        }
        const int pointDepth = isRoute_ ? 3 : 4;
        if (collecting_ && depth == pointDepth + 1) {
            collecting_ = false;
            if (!timeText_.empty()) {
                pointHasTime_ = true;
                times_.push_back(std::hash<std::string_view>()(timeText_));
                if (rising_ && !lastTimeText_.empty() && timeText_ <= lastTimeText_) rising_ = false;
                lastTimeText_.swap(timeText_);
            }
        } else if (inPoint_ && depth == pointDepth) {
            inPoint_ = false;
            ++points_;
            if (!pointHasTime_) lacksTime_ = true;
        }
        if (!isRoute_ && depth == 3 && sawRun_ && !runTrusted()) trusted.back() = false;
    }

  private:
    void beginRun() {
        points_ = 0;
        lacksTime_ = false;
        times_.clear();
        rising_ = true;
        lastTimeText_.clear();
    }
    void beginPoint() {
        inPoint_ = true;
        timeSeen_ = false;
        pointHasTime_ = false;
    }
    // Every point has a time and at least 80 % of the times differ; a run without points is not
    // trusted. Times are compared by a 64-bit hash of their text, so a million points cost 8 MB
    // (two distinct texts of one run share a hash with a chance below 1e-7). Recorded tracks
    // mostly have texts that only ever grow, which are all distinct without sorting.
    bool runTrusted() {
        if (points_ == 0 || lacksTime_) return false;
        if (rising_) return true;
        std::sort(times_.begin(), times_.end());
        const auto distinct = static_cast<double>(std::unique(times_.begin(), times_.end()) - times_.begin());
        return distinct >= 0.8 * static_cast<double>(points_);
    }

    int depth_ = 0;
    bool inTrack_ = false, isRoute_ = false, hasChild_ = false, sawRun_ = false;
    bool inPoint_ = false, timeSeen_ = false, pointHasTime_ = false, collecting_ = false;
    bool lacksTime_ = false;
    std::int64_t points_ = 0;
    std::vector<std::size_t> times_;
    std::string timeText_;
    // Every time text of the run so far greater than the one before, and the last of them.
    bool rising_ = true;
    std::string lastTimeText_;
};

// The per-track derivation: running distance, elapsed time and a speed averaged over the last
// five steps, for every course point in order.
class PointDerivation {
  public:
    void check(CoursePointValues& point, std::optional<Date>& trackDate) {
        const bool dateFromFile = point.date.has_value();
        if (!point.date) {
            // Points without a usable time are one second apart from the moment of the import.
            if (!startDate_) startDate_ = Clock::shared()->now();
            point.date = startDate_->dateByAddingTimeInterval(static_cast<double>(count_));
        }
        if (!trackDate) trackDate = point.date;
        if (!startDate_) startDate_ = point.date;

        const double latitude = point.latitude.value_or(0.0);
        const double longitude = point.longitude.value_or(0.0);
        // A previous latitude of exactly 0 counts as no previous point (so a track starting on
        // the equator has steps of 0 until it leaves it).
        if (oldLatitude_ == 0.0) {
            oldLatitude_ = latitude;
            oldLongitude_ = longitude;
        }
        const double step =
            CoordinateDistance::getDistanceFromLat(latitude, longitude, oldLatitude_, oldLongitude_);
        oldLatitude_ = latitude;
        oldLongitude_ = longitude;

        if (!lastDate_) {
            point.speed = 0.0;
        } else {
            const double dt = point.date->timeIntervalSinceDate(*lastDate_);
            totalTime_ += dt;
            point.timeElapsed = totalTime_;
            if (dt > 0) {
                if (speedCount_ == speeds_.size()) {
                    std::rotate(speeds_.begin(), speeds_.begin() + 1, speeds_.end());
                    --speedCount_;
                }
                speeds_[speedCount_++] = step / dt;
                if (dateFromFile) {
                    double sum = 0.0;
                    for (std::size_t i = 0; i < speedCount_; ++i)
                        sum += speeds_[i];
                    point.speed = point.averageSpeed = sum / static_cast<double>(speedCount_);
                }
            } else {
                point.speed = point.averageSpeed = lastSpeed_;
            }
        }
        distance_ += step;
        point.distance = distance_;
        lastDate_ = point.date;
        lastSpeed_ = point.speed.value_or(0.0);
        ++count_;
    }

    double distance() const { return distance_; }
    double totalTime() const { return totalTime_; }

  private:
    std::int64_t count_ = 0;
    double distance_ = 0.0;
    double oldLatitude_ = 0.0, oldLongitude_ = 0.0;
    std::optional<Date> startDate_, lastDate_;
    double totalTime_ = 0.0;
    double lastSpeed_ = 0.0;
    std::array<double, 5> speeds_{};
    std::size_t speedCount_ = 0;
};

// Stores tracks, course points, named points and waypoints while the time survey runs beside it.
// A track's times are taken as trusted while it is read, since long recorded tracks almost always
// are; a track the survey then finds untrusted has its points dropped and read again in a second
// pass (`beginRedo`) with generated times. Most files are thus read once.
class Builder final : public XmlStream::Handler {
  public:
    Builder(const ImportGPX::Target& target, std::string fileName)
        : target_(target), context_(target.context),
          store_(dynamic_cast<StoreContext*>(target.context.get())), fileName_(std::move(fileName)),
          folder_(target.trackFolder) {}

    // True when some track must be read again.
    bool beginRedo() {
        redo_ = true;
        depth_ = 0;
        ordinal_ = 0;
        section_ = Section::Other;
        trackOpen_ = false;
        return std::find(untrusted_.begin(), untrusted_.end(), true) != untrusted_.end();
    }

    void startElement(std::string_view name, const char* const* attributes) override {
        if (!redo_) survey_.startElement(name, attributes);
        ++depth_;
        if (failed_) return;
        if (depth_ == 1 && localName(name) != "gpx")
            return fail(Error("not a GPX document: the root element is <" + std::string(name) + ">"));
        if (depth_ == 2) {
            section_ = name == "trk"   ? Section::Track
                       : name == "rte" ? Section::Route
                       : name == "wpt" ? Section::Waypoint
                                       : Section::Other;
            if (section_ == Section::Waypoint) point_.begin(attributes);
            trackOpen_ = sawRun_ = hasRteExtensions_ = false;
            trackName_.clear();
            trackDesc_.clear();
            trackTime_.clear();
            return;
        }
        if (section_ == Section::Waypoint) {
            if (depth_ == 3) {
                point_.hasChildElement = true;
                text_.start(point_.fieldFor(name), depth_);
            }
            return;
        }
        if (section_ != Section::Track && section_ != Section::Route) return;
        if (depth_ == 3) {
            if (!trackOpen_ && !openTrack()) return;
            if (name == "name" && !trackName_.present)
                text_.start(&trackName_, depth_);
            else if (name == "desc" && !trackDesc_.present)
                text_.start(&trackDesc_, depth_);
            else if (name == "time" && !trackTime_.present)
                text_.start(&trackTime_, depth_);
            if (section_ == Section::Track) {
                if (!sawRun_ && name == "trkseg") sawRun_ = true;
            } else if (name == "rtept") {
                sawRun_ = true;
                point_.begin(attributes);
                inPoint_ = true;
                extensionsRun_ = false;
                garminPoint_ = routePointAdded_ = false;
            }
            return;
        }
        if (section_ == Section::Track) {
            if (depth_ == 4 && sawRun_ && name == "trkpt") {
                point_.begin(attributes);
                inPoint_ = true;
            } else if (depth_ == 5 && inPoint_) {
                text_.start(point_.fieldFor(name), depth_);
            }
            return;
        }
        // Route: a route point's own fields, then the road geometry of its extensions.
        if (!inPoint_) return;
        if (depth_ == 4) {
            if (name == "extensions") {
                point_.hasExtensions = true;
                extensionsRun_ = true;
            }
            routeExtensionSeen_ = false;
            text_.start(point_.fieldFor(name), depth_);
        } else if (depth_ == 5 && extensionsRun_ && !routeExtensionSeen_ &&
                   name == "gpxx:RoutePointExtension") {
            routeExtensionSeen_ = true;
            inRouteExtension_ = true;
            garminPoint_ = true;
        } else if (depth_ == 6 && inRouteExtension_ && name == "gpxx:rpt") {
            // The road from this route point to the next: the point itself comes first.
            addRoutePoint();
            road_.begin(attributes);
            inRoadPoint_ = true;
        } else if (depth_ == 7 && inRoadPoint_) {
            text_.start(road_.fieldFor(name), depth_);
        }
    }

    void characters(std::string_view text) override {
        if (!redo_) survey_.characters(text);
        text_.characters(text, depth_);
    }

    void endElement(std::string_view name) override {
        if (!redo_) survey_.endElement(name);
        const int depth = depth_--;
        text_.end(depth);
        if (failed_) return;
        if (depth == 3 && trackOpen_ && trackTime_.present && !trackDate_)
            if (auto date = ImportGPX::getGPXDate(trackTime_.text); date && PointCheck::dateOk(*date))
                trackDate_ = date;
        if (depth == 2) {
            if (section_ == Section::Waypoint && point_.hasChildElement && !redo_)
                waypoints_.push_back(pointRecord());
            if (trackOpen_) closeTrack();
            section_ = Section::Other;
            return;
        }
        if (section_ == Section::Track && depth == 4 && inPoint_) {
            inPoint_ = false;
            addCoursePoint(point_, trusted(), true);
        } else if (section_ == Section::Route) {
            if (depth == 6 && inRoadPoint_) {
                inRoadPoint_ = false;
                // Road geometry takes the times it carries.
                addCoursePoint(road_, true, false);
            } else if (depth == 5 && inRouteExtension_) {
                inRouteExtension_ = false;
            } else if (depth == 3 && inPoint_) {
                inPoint_ = false;
                // Every route point is a point of the route's line. In a route with Garmin road
                // geometry the route points are also its named turns, from the first on.
                if (garminPoint_) hasRteExtensions_ = true;
                if (hasRteExtensions_ && !redo_) addTrackPoint(track_, pointRecord());
                addRoutePoint();
            }
        }
    }

    // After the stream: the waypoints, then one save.
    ImportOutcome finish() {
        if (!failed_) {
            if (tracks_.size() == 1) {
                for (auto& record : waypoints_)
                    addTrackPoint(tracks_.front().track, std::move(record));
            } else {
                for (auto& record : waypoints_)
                    addWaypoint(std::move(record));
            }
        }
        if (failed_) return abandon(*failed_);
        if (auto saved = context_->save(); !saved) return abandon(saved.error());
        for (auto& open : tracks_) {
            if (!open.points) continue;
            if (auto committed = open.points->commit(open.track->objectID().primaryKey); !committed)
                Log::error("import error {}", committed.error().describe());
        }
        auto upload = [&](const auto& objects) {
            if (objects.empty()) return;
            std::vector<std::shared_ptr<ManagedObject>> list(objects.begin(), objects.end());
            target_.cloud->updateObjects(context_, list, true, true, true);
        };
        upload(outcome_.tracks);
        upload(outcome_.waypoints);
        upload(outcome_.trackPoints);
        return std::move(outcome_);
    }

    // Leaves nothing of this import in the store.
    ImportOutcome abandon(Error error) {
        // Latest first: only the last track can still hold its batch's write transaction, and an
        // earlier track's points cannot be deleted while it does.
        for (auto& open : std::ranges::reverse_view(tracks_))
            if (open.points)
                if (auto dropped = open.points->abandon(); !dropped)
                    Log::error("import points left for the next opening: {}", dropped.error().describe());
        context_->rollback();
        ImportOutcome outcome;
        outcome.error = std::move(error);
        return outcome;
    }

  private:
    enum class Section { Other, Track, Route, Waypoint };

    struct PointRecord {
        std::optional<double> latitude, longitude, altitude;
        std::optional<std::string> time, name;
        std::string notes;
    };
    struct OpenTrack {
        std::shared_ptr<Track> track;
        std::unique_ptr<detail::PointPipeline> points;
    };

    // The route point being read as a point of the line, once.
    void addRoutePoint() {
        if (routePointAdded_) return;
        routePointAdded_ = true;
        addCoursePoint(point_, trusted(), false);
    }

    // While a track is first read its times are taken as trusted.
    bool trusted() const { return !redo_ || !untrusted_[trackIndex_]; }

    PointRecord pointRecord() const {
        return {point_.latitude,     point_.longitude,    point_.number(point_.ele),
                point_.time.value(), point_.name.value(), point_.notes()};
    }

    void fail(Error error) {
        if (!failed_) failed_ = std::move(error);
        stop(*failed_);
    }

    bool openTrack() {
        if (!store_) {
            fail(Error("imports need a context of the store"));
            return false;
        }
        trackOpen_ = true;
        trackIndex_ = ordinal_++;
        if (redo_) {
            skipping_ = !untrusted_[trackIndex_];
            if (skipping_) return true;
            track_ = tracks_[trackIndex_].track;
        } else {
            skipping_ = false;
            if (!folder_) folder_ = detail::makeImportFolder(context_, fileName_, *target_.cloud);
            track_ = context_->insertNewObject<Track>();
            track_->setUniqueID(makeUniqueID());
            track_->setTrackFolder(folder_);
            track_->setFolder(folder_->name());
            tracks_.push_back({track_, nullptr});
            untrusted_.push_back(false);
        }
        auto opened =
            PointBatchWriter::open(store_->persistentStore(), Track::entity(), track_->objectID().primaryKey);
        if (!opened) {
            fail(opened.error());
            return false;
        }
        std::function<void(std::uint64_t)> progress;
        if (target_.progress) {
            const std::uint64_t before = pointsStored_;
            progress = [this, before](std::uint64_t n) { target_.progress(before + n); };
        }
        tracks_[trackIndex_].points =
            std::make_unique<detail::PointPipeline>(std::move(*opened), queue_, progress);
        derivation_ = PointDerivation();
        trackDate_.reset();
        return true;
    }

    void closeTrack() {
        trackOpen_ = false;
        if (skipping_) return;
        auto& open = tracks_[trackIndex_];
        if (auto finished = open.points->finish(); !finished) return fail(finished.error());
        if (!redo_ && !survey_.trusted.at(trackIndex_)) {
            // Read again with generated times once the file has been read through.
            untrusted_[trackIndex_] = true;
            if (auto dropped = open.points->abandon(); !dropped) return fail(dropped.error());
            open.points.reset();
        } else {
            pointsStored_ += open.points->count();
        }
        if (!redo_) {
            track_->setName(trackName_.present ? trackName_.text : fileName_);
            track_->setType(fileName_);
            track_->setNotes(trackDesc_.value());
            outcome_.tracks.push_back(track_);
        }
        // The track's own time, else its first point's.
        auto date = trackTime_.present ? ImportGPX::getGPXDate(trackTime_.text) : std::nullopt;
        if (date && !PointCheck::dateOk(*date)) date.reset();
        track_->setDate(date ? date : trackDate_);
        track_->setDistance(derivation_.distance());
        track_->setTime(derivation_.totalTime());
    }

    void addCoursePoint(const PointText& text, bool timeStamps, bool withCourse) {
        if (skipping_) return;
        CoursePointValues point;
        point.latitude = text.latitude;
        point.longitude = text.longitude;
        point.altitude = text.number(text.ele);
        // The file's time is judged even where generated times replace it, so that both readings
        // of a track leave out the same points.
        const auto date = text.time.present ? ImportGPX::getGPXDate(text.time.text) : std::nullopt;
        if (!PointCheck::plausible(point.latitude, point.longitude, point.altitude, date)) {
            if (!redo_) ++outcome_.skippedPoints;
            return;
        }
        if (withCourse) point.course = text.number(text.course);
        if (timeStamps) point.date = date;
        derivation_.check(point, trackDate_);
        if (auto added = tracks_[trackIndex_].points->add(point); !added) fail(added.error());
    }

    // False, counted, when a value of the point cannot be right.
    bool plausible(const PointRecord& record, std::optional<Date>& date) {
        date = record.time ? ImportGPX::getGPXDate(*record.time) : std::nullopt;
        if (PointCheck::plausible(record.latitude, record.longitude, record.altitude, date)) return true;
        ++outcome_.skippedPoints;
        return false;
    }

    void addTrackPoint(const std::shared_ptr<Track>& track, PointRecord record) {
        std::optional<Date> date;
        if (!plausible(record, date)) return;
        auto point = context_->insertNewObject<TrackPoint>();
        point->setLatitude(record.latitude);
        point->setLongitude(record.longitude);
        point->setDate(date);
        point->setName(record.name);
        point->setAltitude(record.altitude);
        point->setUniqueID(makeUniqueID());
        point->setNotes(record.notes);
        point->setPosition(namedPoints_[track.get()]++);
        point->setTrack(track);
        outcome_.trackPoints.push_back(point);
    }

    void addWaypoint(PointRecord record) {
        std::optional<Date> date;
        if (!plausible(record, date)) return;
        if (!group_) {
            group_ = target_.waypointGroup;
            if (!group_) group_ = detail::makeWaypointGroup(context_, fileName_, *target_.cloud, true);
            groupCount_ = group_->waypointCount();
        }
        auto waypoint = context_->insertNewObject<Waypoint>();
        waypoint->setLatitude(record.latitude);
        waypoint->setLongitude(record.longitude);
        waypoint->setDate(date);
        waypoint->setName(record.name);
        waypoint->setAltitude(record.altitude);
        waypoint->setUniqueID(makeUniqueID());
        waypoint->setNotes(record.notes);
        waypoint->setPosition(groupCount_++);
        waypoint->setGroup(group_);
        outcome_.waypoints.push_back(waypoint);
    }

    const ImportGPX::Target& target_;
    std::shared_ptr<ManagedObjectContext> context_;
    StoreContext* store_;
    std::string fileName_;
    std::shared_ptr<TrackFolder> folder_;
    std::shared_ptr<WaypointGroup> group_;
    std::int64_t groupCount_ = 0;
    std::map<const Track*, std::int64_t> namedPoints_;

    int depth_ = 0;
    Section section_ = Section::Other;
    TextCollector text_;
    PointText point_, road_;
    bool trackOpen_ = false, sawRun_ = false, inPoint_ = false, hasRteExtensions_ = false;
    bool extensionsRun_ = false, routeExtensionSeen_ = false, inRouteExtension_ = false, inRoadPoint_ = false;
    // The route point being read carries a Garmin route-point extension; it is already in the line.
    bool garminPoint_ = false, routePointAdded_ = false;
    Field trackName_, trackDesc_, trackTime_;
    std::shared_ptr<Track> track_;
    std::size_t trackIndex_ = 0;
    std::optional<Date> trackDate_;
    PointDerivation derivation_;
    TimeSurvey survey_;
    bool redo_ = false, skipping_ = false;
    std::size_t ordinal_ = 0;
    std::vector<bool> untrusted_;
    // Declared before the tracks, whose point pipelines write on it.
    SerialQueue queue_{"importPointQueue"};
    std::vector<OpenTrack> tracks_;
    std::vector<PointRecord> waypoints_;
    std::uint64_t pointsStored_ = 0;
    std::optional<Error> failed_;
    ImportOutcome outcome_;
};

ImportOutcome importWith(const std::function<Status(XmlStream::Handler&)>& parse, const std::string& fileName,
                         const ImportGPX::Target& target) {
    // An import is no edit by hand: nothing of it goes on the undo stack.
    ManagedObjectContext::UndoRegistrationDisabled bulk(*target.context);
    Builder builder(target, fileName);
    auto read = parse(builder);
    // Tracks whose times turned out untrusted are read again; the file may have changed since,
    // and then nothing of it is kept either.
    if (read && builder.beginRedo()) read = parse(builder);
    if (!read) {
        builder.abandon(read.error());
        return ImportOutcome::failure(read.error());
    }
    auto outcome = builder.finish();
    if (outcome.error) Log::error("import error {}", outcome.error->describe());
    return outcome;
}

} // namespace

std::optional<Date> ImportGPX::getGPXDate(std::string_view text) {
    const auto seconds = gpx::timeSince1970(text);
    if (!seconds) return std::nullopt;
    return Date::fromTimeIntervalSince1970(*seconds);
}

ImportOutcome ImportGPX::importGpxFile(const std::filesystem::path& url, const std::string& fileName,
                                       const Target& target) {
    return importWith([&](XmlStream::Handler& handler) { return XmlStream::parseFile(url, handler); },
                      fileName, target);
}

ImportOutcome ImportGPX::importGpxText(std::string_view text, const std::string& fileName,
                                       const Target& target) {
    return importWith(
        [&](XmlStream::Handler& handler) { return XmlStream::parseText(text, handler, fileName); }, fileName,
        target);
}

} // namespace velmora
