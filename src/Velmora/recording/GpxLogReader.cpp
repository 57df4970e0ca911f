/*
 * Turns the track points of a GPX document into a ReplayLog through a streaming XML handler.
 * `read` wraps an empty log in a LogBuilder and passes the builder to a parse function; `readText`
 * and `readFile` differ only in that function. The builder follows element depth to find gpx, trk,
 * trkseg and trkpt, and gathers each point's child text through `point_` and `text_`. When a trkpt
 * closes, the point becomes either a fix or a count in `log_.counts`.
 */
#include "Velmora/recording/GpxLogReader.hpp"

#include "Velmora/formats/GpxPoint.hpp"
#include "Velmora/formats/XmlStream.hpp"
#include "Velmora/recording/detail/DopErrorModel.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace velmora {

namespace {

// Collects the fixes of trk/trkseg/trkpt as the streaming reader passes them, so a log of any
// length is read holding one point's text at a time, with the numbers and times of the import.
class LogBuilder final : public XmlStream::Handler {
  public:
    explicit LogBuilder(ReplayLog& log) : log_(log) {}

    // Depth 1 must be gpx or parsing stops with an error naming the log. Each depth-2 element
    // resets `inTrack_`, so a trkseg under rte or wpt is ignored. Points count only at depth 4
    // inside a segment, and their fields only at depth 5.
    void startElement(std::string_view name, const char* const* attributes) override {
        ++depth_;
        const auto local = gpx::localName(name);
        if (depth_ == 1) {
            if (local != "gpx") stop(Error("no <gpx> root element", log_.name));
            return;
        }
        if (depth_ == 2) {
            inTrack_ = local == "trk";
        } else if (depth_ == 3) {
            inSegment_ = inTrack_ && local == "trkseg";
        } else if (depth_ == 4 && inSegment_ && local == "trkpt") {
            point_.begin(attributes);
            inPoint_ = true;
        } else if (depth_ == 5 && inPoint_) {
            text_.start(point_.fieldFor(local), depth_);
        }
    }

    void characters(std::string_view text) override { text_.characters(text, depth_); }

    // The text collector is closed before `depth_` drops, so it compares against the depth its
    // element started at. The point is finished when its own trkpt closes at depth 4.
    void endElement(std::string_view) override {
        text_.end(depth_);
        if (depth_ == 4 && inPoint_) {
            inPoint_ = false;
            addFix();
        }
        --depth_;
    }

  private:
    void addFix() {
        ReplayLogCounts& counts = log_.counts;
        // Every closed trkpt counts as a line, whether it becomes a fix or is rejected below.
        ++counts.lines;
        const auto& latitude = point_.latitude;
        const auto& longitude = point_.longitude;
        // A missing coordinate, or one outside ±90 or ±180 (for example latitude 91), counts as
        // impossible.
        if (!latitude || !longitude || std::fabs(*latitude) > 90.0 || std::fabs(*longitude) > 180.0) {
            ++counts.impossible;
            return;
        }
        // A point with no time element counts as without time, but a time that fails to parse
        // counts as impossible.
        if (!point_.time.present) {
            ++counts.withoutTime;
            return;
        }
        const auto time = gpx::timeSince1970(point_.time.text);
        if (!time) {
            ++counts.impossible;
            return;
        }
        LocationFix fix;
        fix.timestamp = Date::fromTimeIntervalSince1970(*time);
        fix.coordinate = {*latitude, *longitude};
        const auto elevation = point_.number(point_.ele);
        // A point without ele gets altitude 0, and the vertical accuracy is told the elevation was
        // absent.
        fix.altitude = elevation.value_or(0.0);
        const auto hdop = point_.number(point_.hdop);
        const auto vdop = point_.number(point_.vdop);
        const auto speed = point_.number(point_.speed);
        const auto course = point_.number(point_.course);
        // A point whose fix text is "none" gets -1 for both accuracies, and its speed and course
        // are not read from the point.
        if (point_.fix.present && point_.fix.text == "none") {
            fix.horizontalAccuracy = -1.0;
            fix.verticalAccuracy = -1.0;
            ++counts.voidFixes;
        } else {
            fix.horizontalAccuracy = detail::DopErrorModel::horizontalAccuracy(hdop);
            fix.verticalAccuracy = detail::DopErrorModel::verticalAccuracy(elevation.has_value(), vdop, hdop);
            // A negative speed becomes -1. A course outside 0 to 360 becomes -1, and 360 folds to
            // 0 through fmod.
            fix.speed = speed && *speed >= 0 ? *speed : -1.0;
            fix.course = course && *course >= 0 && *course <= 360.0 ? std::fmod(*course, 360.0) : -1.0;
        }
        // Void fixes are also counted as fixes and kept in the log.
        ++counts.fixes;
        log_.fixes.push_back(fix);
    }

    ReplayLog& log_;
    int depth_ = 0;
    bool inTrack_ = false, inSegment_ = false, inPoint_ = false;
    gpx::PointText point_;
    gpx::TextCollector text_;
};

// A parse failure returns only the error, and the partly filled log is dropped.
Result<ReplayLog> read(const std::function<Status(XmlStream::Handler&)>& parse, std::string name) {
    ReplayLog log;
    log.name = std::move(name);
    LogBuilder builder(log);
    if (auto s = parse(builder); !s) return s.error();
    return log;
}

} // namespace

Result<ReplayLog> GpxLogReader::readText(std::string_view text, std::string name) {
    // The lambda reads this copy because `name` itself is moved into `read`'s argument.
    const std::string fileName = name;
    return read([&](XmlStream::Handler& handler) { return XmlStream::parseText(text, handler, fileName); },
                std::move(name));
}

// The path's string becomes the log's name.
Result<ReplayLog> GpxLogReader::readFile(const std::filesystem::path& path) {
    return read([&](XmlStream::Handler& handler) { return XmlStream::parseFile(path, handler); },
                path.string());
}

} // namespace velmora
