/*
 * Reads a KML document whose root element is kml (any namespace prefix) into tracks, waypoints or
 * named track points, and overlays in one store context. Reader::run walks the tree twice: the
 * first pass turns each LineString, LinearRing, gx:Track and gx:MultiTrack into a track, colouring
 * it from the Style most recently met. The second pass turns each Placemark holding a Point into a
 * named point of the only track, or into a waypoint when the first pass made zero or several
 * tracks, and each GroundOverlay into an overlay. Course points are written through one
 * PointBatchWriter per track and committed after the context's save. The first error stops both
 * passes, and then every writer is abandoned and the context rolled back.
 */
#include "Velmora/interchange/ImportKML.hpp"

#include "Platform/Clock.hpp"
#include "Platform/FileUtil.hpp"
#include "Platform/Log.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportFile.hpp"
#include "Velmora/interchange/ImportGPX.hpp"
#include "Velmora/interchange/XmlDocument.hpp"
#include "Velmora/interchange/detail/ImportEntities.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/PointCheck.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

namespace velmora {

namespace {

using Xml = XmlDocument;

// Splits at every occurrence of `separator`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Each turn takes the text up to the next separator, and the remainder becomes the last piece:
    // "a,,b" gives "a", "", "b", and an empty text gives one empty piece.
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A number read as a plain decimal the lenient way: white space before it is skipped, the
// longest leading number is taken, and text without one reads as 0.
double plainDecimal(std::string_view text) {
    // from_chars neither skips white space nor accepts a leading '+', so both are taken off here
    // first.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    // from_chars stops at the first character that cannot continue the number, so "12.5abc" reads
    // 12.5; no number, an out-of-range value, "inf" or "nan" all read 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return 0.0;
    (void)end;
    return value;
}

// The poles and the antimeridian themselves are left out, as KML writers use them for fill; beyond
// that a point passes the check every reader applies.
bool onTheGlobe(double latitude, double longitude, double altitude) {
    // The bounds are strict, so a latitude of exactly ±90 or a longitude of exactly ±180 fails
    // even when PointCheck would pass it.
    return latitude > -90.0 && latitude < 90.0 && longitude > -180.0 && longitude < 180.0 &&
           PointCheck::plausible(latitude, longitude, altitude);
}

// Trailing slashes are dropped before the last '/' is looked for: "maps/a.png/" gives "a.png", a
// name without '/' comes back whole, and "/" gives an empty name.
std::string lastPathComponent(std::string_view text) {
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    const auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

class Reader {
  public:
    // store_ is null when the context is not a StoreContext; run refuses to import in that case.
    Reader(const ImportKML::Target& target, std::string fileName)
        : target_(target), context_(target.context),
          store_(dynamic_cast<StoreContext*>(target.context.get())), fileName_(std::move(fileName)) {}

    // Makes tracks first, so the second pass knows whether there is exactly one track to hang
    // named points and overlays on; then saves, commits each track's points, and hands every new
    // object to the cloud.
    ImportOutcome run(pugi::xml_node root) {
        if (!store_) return abandon(Error("imports need a context of the store"));
        // Undo registration stays off for this scope, so the bulk inserts are not recorded for
        // undo.
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        traverseKmlTrackElement(Xml::firstChild(root), std::nullopt, 0);
        if (!failed_) {
            // With zero or several tracks, placemarks become waypoints of a group and overlays go
            // to the default overlay folder.
            const auto track = outcome_.tracks.size() == 1 ? outcome_.tracks.front() : nullptr;
            traverseKmlElement(Xml::firstChild(root), track, 0);
        }
        if (failed_) return abandon(*failed_);
        // The context is saved before any writer commits. A failed save abandons every writer. A
        // failed commit is only logged, and the outcome still returns.
        if (auto saved = context_->save(); !saved) return abandon(saved.error());
        for (auto& [track, writer] : writers_)
            if (auto committed = writer->commit(track->objectID().primaryKey); !committed)
                Log::error("import error {}", committed.error().describe());
        std::vector<std::shared_ptr<ManagedObject>> cloud;
        cloud.insert(cloud.end(), outcome_.tracks.begin(), outcome_.tracks.end());
        cloud.insert(cloud.end(), outcome_.waypoints.begin(), outcome_.waypoints.end());
        cloud.insert(cloud.end(), outcome_.trackPoints.begin(), outcome_.trackPoints.end());
        cloud.insert(cloud.end(), overlays_.begin(), overlays_.end());
        if (!cloud.empty()) target_.cloud->updateObjects(context_, cloud, true, true, true);
        return std::move(outcome_);
    }

  private:
    // Builds a fresh outcome carrying only the error, so the counts and objects gathered so far
    // are not reported.
    ImportOutcome abandon(Error error) {
        // Latest first: only the last track can still hold its batch's write transaction.
        for (auto entry = writers_.rbegin(); entry != writers_.rend(); ++entry)
            if (auto dropped = entry->second->abandon(); !dropped)
                Log::error("import points left for the next opening: {}", dropped.error().describe());
        // Drops every track, point, waypoint and overlay inserted since the last save, including a
        // folder or group made for this import.
        context_->rollback();
        Log::error("import error {}", error.describe());
        ImportOutcome outcome;
        outcome.error = std::move(error);
        return outcome;
    }

    void traverseKmlTrackElement(pugi::xml_node element, const std::optional<std::string>& trackName,
                                 int depth) {
        if (depth > ImportKML::kMaxDepth) return;
        for (; element && !failed_; element = Xml::nextSibling(element)) {
            // Starts as an empty name rather than none, so an element that is not a Placemark
            // counts as unnamed and its children keep the enclosing trackName.
            std::optional<std::string> placemarkName = std::string();
            const auto name = Xml::elementName(element);
            if (name == "Placemark") {
                placemarkName = Xml::textForElement(Xml::childElementNamed("name", element));
                const auto styleUrl = Xml::textForElement(Xml::childElementNamed("styleUrl", element));
                if (styleUrl && !styleUrl->empty()) {
                    std::string key = *styleUrl;
                    // Every '#' is removed, so a styleUrl of "#red" looks up the style with id
                    // "red"; a styleUrl naming an unknown style clears the pending colour.
                    key.erase(std::remove(key.begin(), key.end(), '#'), key.end());
                    const auto found = trackColorDictionary_.find(key);
                    trackColor_ =
                        found == trackColorDictionary_.end() ? std::nullopt : std::optional(found->second);
                }
            } else if (name == "Style") {
                const auto id = Xml::valueOfAttributeNamed("id", element);
                const auto colorText = Xml::textForElement(
                    Xml::childElementNamed("color", Xml::childElementNamed("LineStyle", element)));
                // A style met anywhere, even inside a placemark, colours the next track made.
                trackColor_ = colorText ? ImportKML::colorWithHexString(*colorText) : std::nullopt;
                // Only a style with an id and a readable LineStyle colour is remembered for later
                // styleUrl lookups.
                if (id && trackColor_) trackColorDictionary_[*id] = *trackColor_;
            }
            // A childless element ends here, so an empty LineString makes no track.
            if (!Xml::firstChild(element)) continue;
            // Line and timed-track elements are not descended into; everything else is walked one
            // level deeper until kMaxDepth, and deeper elements are ignored silently.
            if (name == "LineString" || name == "LinearRing") {
                makeTrack(element, trackName);
            } else if (name == "gx:Track" || name == "gx:MultiTrack") {
                makeTimedTrack(element, trackName);
            } else {
                // Each line of a placemark's MultiGeometry takes the placemark's name.
                const bool named = placemarkName && !placemarkName->empty();
                traverseKmlTrackElement(Xml::firstChild(element), named ? placemarkName : trackName,
                                        depth + 1);
            }
        }
    }

    // A new track in the import's folder with the writer of its points; none when the writer
    // cannot be opened.
    std::pair<std::shared_ptr<Track>, std::unique_ptr<PointBatchWriter>>
    openTrack(const std::optional<std::string>& trackName) {
        // The folder is chosen once, on the first track: the target's folder if given, else a new
        // import folder named after the file.
        if (!folder_) {
            folder_ = target_.trackFolder;
            if (!folder_) folder_ = detail::makeImportFolder(context_, fileName_, *target_.cloud);
        }
        // The date set here is replaced by the line's or timed track's start once its points are
        // read.
        auto track = context_->insertNewObject<Track>();
        track->setTrackFolder(folder_);
        track->setFolder(folder_->name());
        track->setDate(Clock::shared()->now());
        track->setName(trackName);
        track->setUniqueID(makeUniqueID());
        auto opened =
            PointBatchWriter::open(store_->persistentStore(), Track::entity(), track->objectID().primaryKey);
        // Recording the error stops both traversals, since their loops test failed_.
        if (!opened) {
            failed_ = opened.error();
            return {};
        }
        auto writer = std::move(*opened);
        // before holds the points stored by tracks already closed, so progress reports a running
        // total: after 500 points in the first track, the 20th point of the second reports 520.
        if (target_.progress) {
            const std::uint64_t before = pointsStored_;
            writer->setProgress([this, before](std::uint64_t n) { target_.progress(before + n); });
        }
        return {track, std::move(writer)};
    }

    // Ends a track: its points flushed, its distance (metres) and time (seconds), type and colour.
    void closeTrack(const std::shared_ptr<Track>& track, std::unique_ptr<PointBatchWriter> writer,
                    double distance, double time) {
        // Only the first error is kept; a flush failure after an earlier error is dropped.
        if (auto flushed = writer->flush(); !flushed && !failed_) failed_ = flushed.error();
        pointsStored_ += writer->coursePointCount();
        // The writer is kept even after a failure, so abandon can drop its points and run can
        // commit them.
        writers_.emplace_back(track, std::move(writer));
        if (failed_) return;
        track->setDistance(distance);
        track->setTime(time);
        track->setType(fileName_);
        // The pending colour is used once and cleared, so the next track stays uncoloured unless
        // another style or styleUrl sets one.
        track->setColor(trackColor_);
        trackColor_.reset();
        outcome_.tracks.push_back(track);
    }

    void makeTrack(pugi::xml_node line, const std::optional<std::string>& trackName) {
        auto [track, writer] = openTrack(trackName);
        if (!track) return;
        const std::int64_t count = traverseLineStringElement(line, *track, *writer);
        // The count of kept points is passed as the track's time in seconds, matching the
        // one-second steps given to line points.
        closeTrack(track, std::move(writer), distance_, static_cast<double>(count));
    }

    // A gx:Track, or the gx:Track elements of a gx:MultiTrack one after another (as the segments
    // of a GPX track), as one track with the times of its `when` elements: the n-th `when` is the
    // time of the n-th `gx:coord` ("longitude latitude altitude"). The times are kept when every
    // point has one and none goes back; otherwise the points are one second apart from now, as a
    // line's are. Distance, elapsed time and a speed averaged over the last five steps follow.
    void makeTimedTrack(pugi::xml_node element, const std::optional<std::string>& trackName) {
        struct TimedPoint {
            double latitude, longitude, altitude; // degrees, metres
            std::optional<Date> date;
        };
        // A gx:Track is one part; a gx:MultiTrack contributes each direct gx:Track child, in
        // order, and ignores other children.
        std::vector<pugi::xml_node> parts;
        if (Xml::elementName(element) == "gx:Track") {
            parts.push_back(element);
        } else {
            for (auto child = Xml::firstChild(element); child; child = Xml::nextSibling(child))
                if (Xml::elementName(child) == "gx:Track") parts.push_back(child);
        }
        std::vector<TimedPoint> points;
        bool timed = true;
        for (const auto part : parts) {
            // whens restarts for each part, so the n-th coord of each gx:Track is paired with that
            // part's own n-th when.
            std::vector<std::optional<Date>> whens;
            std::size_t coords = 0;
            for (auto child = Xml::firstChild(part); child; child = Xml::nextSibling(child)) {
                const auto name = Xml::elementName(child);
                if (name == "when") {
                    // A when that does not parse still takes its slot as none, keeping later whens
                    // aligned with their coords; a coord met before its when also gets none.
                    whens.push_back(ImportGPX::getGPXDate(Xml::textForElement(child).value_or("")));
                    continue;
                }
                if (name != "gx:coord") continue;
                // The index advances even for coords that are then skipped, so pairing with the
                // whens never shifts.
                const std::size_t index = coords++;
                const auto text = Xml::textForElement(child).value_or("");
                std::vector<std::string_view> values;
                for (const auto piece : split(text, ' '))
                    if (!piece.empty()) values.push_back(piece);
                // A coord with fewer than two values is dropped without being counted in
                // skippedPoints.
                if (values.size() < 2) continue;
                const double longitude = plainDecimal(values[0]), latitude = plainDecimal(values[1]);
                const double altitude = values.size() > 2 ? plainDecimal(values[2]) : 0.0;
                const auto date = index < whens.size() ? whens[index] : std::nullopt;
                if (!onTheGlobe(latitude, longitude, altitude) || (date && !PointCheck::dateOk(*date))) {
                    ++outcome_.skippedPoints;
                    continue;
                }
                // One point without a time, or earlier than the point before (across parts too),
                // makes the whole track untimed. Equal times are allowed: 10:00:00, 10:00:05,
                // 10:00:03 is untimed, but 10:00:00, 10:00:00 is not.
                if (!date || (!points.empty() && points.back().date && *date < *points.back().date))
                    timed = false;
                points.push_back({latitude, longitude, altitude, date});
            }
        }
        auto [track, writer] = openTrack(trackName);
        if (!track) return;
        // An untimed or empty track starts at the moment of the import.
        const Date start = timed && !points.empty() ? *points.front().date : Clock::shared()->now();
        double distance = 0.0, elapsed = 0.0; // metres, seconds
        std::deque<double> speeds;            // metres per second, the last five steps
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto& p = points[i];
            CoursePointValues point;
            point.latitude = p.latitude;
            point.longitude = p.longitude;
            point.altitude = p.altitude;
            // Untimed points are placed at start plus i seconds.
            point.date = timed ? *p.date : start.dateByAddingTimeInterval(static_cast<double>(i));
            if (i > 0) {
                const auto& before = points[i - 1];
                const double step = CoordinateDistance::getDistanceFromLat(p.latitude, p.longitude,
                                                                           before.latitude, before.longitude);
                const double dt = timed ? p.date->timeIntervalSinceDate(*before.date) : 1.0;
                distance += step;
                elapsed += dt;
                point.timeElapsed = elapsed;
                // A step with no time between its points adds no speed sample, so the point shows
                // the average of the earlier steps.
                if (dt > 0) {
                    speeds.push_back(step / dt);
                    // The window holds at most five samples: with step speeds 2, 4, 6, 8, 10, 12
                    // the sixth point shows the average of 4 to 12, which is 8.
                    if (speeds.size() > 5) speeds.pop_front();
                }
                // While no step has taken time, speed and averageSpeed stay unset.
                if (!speeds.empty()) {
                    double sum = 0.0;
                    for (const double v : speeds)
                        sum += v;
                    point.speed = point.averageSpeed = sum / static_cast<double>(speeds.size());
                }
            } else {
                point.speed = 0.0;
            }
            point.distance = distance;
            // A failed write ends the loop, but closeTrack still runs so the writer is recorded
            // for abandon.
            if (auto added = writer->add(point); !added) {
                failed_ = added.error();
                break;
            }
        }
        track->setDate(start);
        closeTrack(track, std::move(writer), distance, elapsed);
    }

    // The points of one `coordinates` list; returns how many were kept.
    std::int64_t traverseLineStringElement(pugi::xml_node line, Track& track, PointBatchWriter& writer) {
        // distance_ is reset for each line and read back by makeTrack once the points are written.
        distance_ = 0.0;
        const auto text = Xml::textForElement(Xml::childElementNamed("coordinates", line));
        if (!text) return 0;
        // Positions are split on spaces; when there is no space, newlines are tried instead, so
        // "1,2,0\n3,4,0" gives two positions.
        auto pieces = split(*text, ' ');
        if (pieces.size() == 1) {
            auto lines = split(*text, '\n');
            if (lines.size() > 1) pieces = std::move(lines);
        }
        // A list with a single position writes no points, and makeTrack still closes the track
        // with zero points.
        if (pieces.size() < 2) return 0;
        const Date start = Clock::shared()->now();
        std::int64_t count = 0;
        std::optional<std::pair<double, double>> last;
        for (const auto piece : pieces) {
            const auto parts = split(piece, ',');
            // Empty pieces, such as those from doubled spaces, have no comma and are passed over
            // without counting as skipped.
            if (parts.size() < 2) continue;
            const double longitude = plainDecimal(parts[0]);
            const double latitude = plainDecimal(parts[1]);
            const double altitude = parts.size() > 2 ? plainDecimal(parts[2]) : 0.0;
            if (!onTheGlobe(latitude, longitude, altitude)) {
                ++outcome_.skippedPoints;
                continue;
            }
            CoursePointValues point;
            point.latitude = latitude;
            point.longitude = longitude;
            point.altitude = altitude;
            // Only kept points advance the count, so skipped positions leave no gap in the
            // one-second steps.
            point.timeElapsed = static_cast<double>(count);
            point.date = start.dateByAddingTimeInterval(static_cast<double>(count));
            // The distance runs from the last kept position, not from a skipped one.
            if (last)
                distance_ +=
                    CoordinateDistance::getDistanceFromLat(latitude, longitude, last->first, last->second);
            last = std::pair(latitude, longitude);
            point.distance = distance_;
            if (auto added = writer.add(point); !added) {
                failed_ = added.error();
                return count;
            }
            ++count;
        }
        track.setDate(start);
        return count;
    }

    void traverseKmlElement(pugi::xml_node element, const std::shared_ptr<Track>& track, int depth) {
        if (depth > ImportKML::kMaxDepth) return;
        for (; element && !failed_; element = Xml::nextSibling(element)) {
            const auto name = Xml::elementName(element);
            // A Placemark or GroundOverlay is handled as a whole and not descended into; other
            // elements are walked down to kMaxDepth.
            if (name == "Placemark")
                importWaypointFromElement(element, track);
            else if (name == "GroundOverlay")
                importOverlayFromElement(element, track);
            else if (Xml::firstChild(element))
                traverseKmlElement(Xml::firstChild(element), track, depth + 1);
        }
    }

    // Only a placemark with a direct Point child becomes a point; a name, description and image
    // are optional.
    void importWaypointFromElement(pugi::xml_node placemark, const std::shared_ptr<Track>& track) {
        const auto point = Xml::childElementNamed("Point", placemark);
        if (!point) return;
        const auto name = Xml::textForElement(Xml::childElementNamed("name", placemark));
        const auto coordinates = Xml::textForElement(Xml::childElementNamed("coordinates", point));
        const auto description = Xml::textForElement(Xml::childElementNamed("description", placemark));
        std::optional<std::string> imageName;
        if (description) {
            // The image is the text between the two double quotes after the first "<img src=":
            // `<img src="a.jpg">` gives "a.jpg". A single-quoted value is not found.
            const auto marker = description->find("<img src=");
            const auto open = marker == std::string::npos ? marker : description->find('"', marker);
            const auto close = open == std::string::npos ? open : description->find('"', open + 1);
            if (close != std::string::npos) imageName = description->substr(open + 1, close - open - 1);
        }
        // One position and nothing else: text with a space (a leading one too) is no point.
        if (!coordinates || coordinates->find(' ') != std::string::npos) return;
        const auto parts = split(*coordinates, ',');
        if (parts.size() < 2) return;
        const double longitude = plainDecimal(parts[0]);
        const double latitude = plainDecimal(parts[1]);
        const double altitude = parts.size() > 2 ? plainDecimal(parts[2]) : 0.0;
        if (!onTheGlobe(latitude, longitude, altitude)) {
            ++outcome_.skippedPoints;
            return;
        }
        const Date now = Clock::shared()->now();
        // A named point's position is the count of named points made so far in this import: 0, 1,
        // 2 and so on.
        if (track) {
            auto named = context_->insertNewObject<TrackPoint>();
            named->setLatitude(latitude);
            named->setLongitude(longitude);
            named->setDate(now);
            named->setName(name);
            named->setAltitude(altitude);
            named->setNotes(description);
            named->setImageName(imageName);
            named->setUniqueID(makeUniqueID());
            named->setPosition(static_cast<std::int64_t>(outcome_.trackPoints.size()));
            named->setTrack(track);
            outcome_.trackPoints.push_back(named);
            return;
        }
        // The group is chosen once: the target's group or a new one named after the file.
        // Numbering starts at its current waypoint count, so a group already holding 3 waypoints
        // numbers the new ones 3, 4 and onward.
        if (!group_) {
            group_ = target_.waypointGroup;
            if (!group_) group_ = detail::makeWaypointGroup(context_, fileName_, *target_.cloud, false);
            groupCount_ = group_->waypointCount();
        }
        auto waypoint = context_->insertNewObject<Waypoint>();
        waypoint->setLatitude(latitude);
        waypoint->setLongitude(longitude);
        waypoint->setDate(now);
        waypoint->setName(name);
        waypoint->setAltitude(altitude);
        waypoint->setNotes(description);
        waypoint->setImageName(imageName);
        waypoint->setUniqueID(makeUniqueID());
        waypoint->setPosition(groupCount_++);
        waypoint->setGroup(group_);
        outcome_.waypoints.push_back(waypoint);
    }

    void importOverlayFromElement(pugi::xml_node element, const std::shared_ptr<Track>& track) {
        const auto icon = Xml::childElementNamed("Icon", element);
        const auto box = Xml::childElementNamed("LatLonBox", element);
        // A missing element yields empty text, and every number read from it below becomes 0.
        auto text = [](pugi::xml_node node) { return Xml::textForElement(node).value_or(""); };
        const std::string iconName = lastPathComponent(text(Xml::childElementNamed("href", icon)));
        // Every GroundOverlay is counted, whether or not its image is found.
        ++outcome_.overlays;
        // An icon name containing "http" is only logged. Any other non-empty name is looked for in
        // the archive folder.
        if (iconName.find("http") != std::string::npos) {
            // Remote images are the image store's to fetch; the overlay works by its icon name meanwhile.
            Log::info("overlay image {} is not fetched", iconName);
        } else if (!iconName.empty() && !target_.archiveFolder.empty()) {
            // A regular file of that name is copied into the image store under the icon name; a
            // read or save failure leaves the overlay without a stored image.
            const auto local = target_.archiveFolder / iconName;
            std::error_code ec;
            if (std::filesystem::is_regular_file(local, ec))
                if (auto bytes = readFileBytes(local))
                    (void)ImageStore(target_.home).saveImageNamed(*bytes, iconName);
        }
        auto overlay = context_->insertNewObject<Overlay>();
        overlay->setName(Xml::textForElement(Xml::childElementNamed("name", element)));
        overlay->setNorth(plainDecimal(text(Xml::childElementNamed("north", box))));
        overlay->setSouth(plainDecimal(text(Xml::childElementNamed("south", box))));
        overlay->setEast(plainDecimal(text(Xml::childElementNamed("east", box))));
        overlay->setWest(plainDecimal(text(Xml::childElementNamed("west", box))));
        overlay->setViewBoundScale(plainDecimal(text(Xml::childElementNamed("viewBoundScale", icon))));
        overlay->setRotation(plainDecimal(text(Xml::childElementNamed("rotation", box))));
        overlay->setDate(Clock::shared()->now());
        overlay->setIconURL(iconName);
        // Every imported overlay starts with the same fixed transparency.
        overlay->setTransparency(0.65);
        overlay->setUniqueID(makeUniqueID());
        if (track)
            overlay->setTrack(track);
        else
            overlay->setOverlayFolder(OverlayFolder::defaultOverlayFolder(*context_));
        overlays_.push_back(overlay);
    }

    // A reference, so the Reader must not outlive the target it was built with.
    const ImportKML::Target& target_;
    std::shared_ptr<ManagedObjectContext> context_;
    // A view of context_ as a StoreContext, owned through context_; null when the cast failed.
    StoreContext* store_;
    std::string fileName_;
    std::shared_ptr<TrackFolder> folder_;
    std::shared_ptr<WaypointGroup> group_;
    // The next position for a waypoint in group_.
    std::int64_t groupCount_ = 0;
    // Colours of styles that had an id, keyed by that id, for later styleUrl lookups.
    std::map<std::string, Color> trackColorDictionary_;
    // The colour waiting for the next track to be closed; cleared once used.
    std::optional<Color> trackColor_;
    double distance_ = 0.0;
    // Points stored by the tracks closed so far, the base of each new writer's progress.
    std::uint64_t pointsStored_ = 0;
    // One entry per track opened, in opening order, kept for the commit in run or the abandon on
    // error.
    std::vector<std::pair<std::shared_ptr<Track>, std::unique_ptr<PointBatchWriter>>> writers_;
    std::vector<std::shared_ptr<Overlay>> overlays_;
    // The first error met; once set, both traversals and any further flush errors are left alone.
    std::optional<Error> failed_;
    ImportOutcome outcome_;
};

// `fileName` files the tracks; `source` names the document in errors.
ImportOutcome importDocument(const Result<XmlDocument>& document, const std::string& fileName,
                             const std::string& source, const ImportKML::Target& target) {
    // Logs the error and returns an outcome that carries only it; nothing has been inserted at
    // this point.
    auto failWith = [](Error error) {
        Log::error("import error {}", error.describe());
        ImportOutcome outcome;
        outcome.error = std::move(error);
        return outcome;
    };
    if (!document) return failWith(document.error());
    const auto root = document->rootXMLElement();
    std::string_view rootName = root.name();
    // The namespace prefix is dropped before the comparison, so "kml:kml" is accepted, while the
    // error names the root as written.
    if (const auto colon = rootName.rfind(':'); colon != std::string_view::npos)
        rootName.remove_prefix(colon + 1);
    if (rootName != "kml")
        return failWith(
            Error("not a KML document: the root element is <" + std::string(root.name()) + ">", source));
    return Reader(target, fileName).run(root);
}

// One hexadecimal byte at `start`; 0 when it lies beyond the text.
double colorComponentFrom(std::string_view text, std::size_t start, std::size_t length) {
    // A byte beyond the text reads 0, so a seven-digit colour gets its last digit doubled and a
    // six-digit colour gets a red of 0.
    if (start >= text.size()) return 0.0;
    std::string pair(text.substr(start, length));
    // A single digit is doubled: "F" reads as "FF", which is 1.0.
    if (pair.size() == 1) pair += pair;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
    // A pair that is not all hexadecimal reads 0; "80" gives 128 / 255, about 0.502.
    if (error != std::errc() || end != pair.data() + pair.size()) value = 0;
    return value / 255.0;
}

} // namespace

// '#' is removed anywhere in the text, and the hex digits are read as alpha, blue, green, red:
// "7f0000ff" gives alpha about 0.498, blue 0, green 0 and red 1.0. Fewer than six digits give no
// colour.
std::optional<Color> ImportKML::colorWithHexString(std::string_view text) {
    std::string hex;
    for (char c : text)
        if (c != '#') hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (hex.size() < 6) return std::nullopt;
    Color color;
    color.alpha = colorComponentFrom(hex, 0, 2);
    color.blue = colorComponentFrom(hex, 2, 2);
    color.green = colorComponentFrom(hex, 4, 2);
    color.red = colorComponentFrom(hex, 6, 2);
    return color;
}

ImportOutcome ImportKML::importKmlFile(const std::filesystem::path& url, const std::string& fileName,
                                       const Target& target) {
    // The file's path names the document in errors, and fileName files the tracks.
    return importDocument(XmlDocument::initWithContentsOfFile(url), fileName, url.string(), target);
}

ImportOutcome ImportKML::importKmlText(std::string_view text, const std::string& fileName,
                                       const Target& target) {
    // The span views the text's bytes without copying; fileName serves both to file the tracks and
    // to name the document in errors.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return importDocument(XmlDocument::initWithXMLData(bytes, fileName), fileName, fileName, target);
}

} // namespace velmora
