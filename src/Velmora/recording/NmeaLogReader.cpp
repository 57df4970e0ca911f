/*
 * Turns a text log of NMEA sentences into a ReplayLog of location fixes and counts what happened
 * to each line. Decoder joins the RMC, GGA and GST sentences that share a time of day into one
 * open epoch. When a sentence with a new time arrives, or at the end of the text, flush turns that
 * epoch into a fix. GSA dilution values carry no time, so they live outside the epoch and hold
 * until the next GSA. readText feeds the lines in order and must call finish, or the last epoch
 * would be lost.
 */
#include "Velmora/recording/NmeaLogReader.hpp"

#include "Platform/FileUtil.hpp"
#include "Velmora/formats/NmeaSentence.hpp"
#include "Velmora/recording/detail/DopErrorModel.hpp"

#include <cmath>
#include <optional>

namespace velmora {

namespace {

// One knot is 1852 metres an hour, so 10 knots gives about 5.14 m/s.
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

struct RmcData {
    std::string dateText, timeText;
    bool valid = false;
    GeoCoordinate coordinate;
    std::optional<double> speedKnots, course;
};

struct GgaData {
    int quality = 0;
    std::optional<double> hdop, altitude;
};

struct GstData {
    std::optional<double> latitudeSigma, longitudeSigma, altitudeSigma;
};

struct Epoch {
    std::optional<double> timeOfDay;
    std::optional<RmcData> rmc;
    std::optional<GgaData> gga;
    std::optional<GstData> gst;
};

class Decoder {
  public:
    explicit Decoder(ReplayLog& log) : log_(log) {}

    // Each line lands in exactly one count: comments, garbage, badChecksum or malformed, or it
    // counts as a sentence and may then fall in ignored, withoutTime or impossible.
    void line(std::string_view text) {
        ReplayLogCounts& counts = log_.counts;
        ++counts.lines;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.remove_suffix(1);
        if (text.empty() || text[0] == '#') {
            ++counts.comments;
            return;
        }
        const auto parsed = NmeaSentence::parse(text);
        switch (parsed.fault) {
        case NmeaFault::none:
            break;
        case NmeaFault::notASentence:
            ++counts.garbage;
            return;
        case NmeaFault::badChecksum:
            ++counts.badChecksum;
            return;
        default:
            ++counts.malformed;
            return;
        }
        ++counts.sentences;
        const NmeaSentence& s = parsed.sentence;
        // RMC, GGA and GST are taken only from the GP and GN talkers, while GSA is taken from any
        // talker but "P".
        const bool gpsTalker = s.talker == "GP" || s.talker == "GN";
        if (gpsTalker && s.type == "RMC") {
            rmc(s);
        } else if (gpsTalker && s.type == "GGA") {
            gga(s);
        } else if (s.type == "GSA" && s.talker != "P") {
            gsa(s);
        } else if (gpsTalker && s.type == "GST") {
            gst(s);
        } else {
            ++counts.ignored;
        }
    }

    void finish() { flush(); }

  private:
    // Moves to the epoch of `timeOfDay`, closing the one before when the time changed.
    Epoch& epochAt(double timeOfDay) {
        // Sentences with an equal time join the open epoch, and any other time closes it, even an
        // earlier time that arrives out of order.
        if (epoch_.timeOfDay && *epoch_.timeOfDay != timeOfDay) flush();
        epoch_.timeOfDay = timeOfDay;
        return epoch_;
    }

    // Reads an optional number field: absent when empty, fault when not a number or negative.
    static bool optionalNonNegative(std::string_view field, std::optional<double>& out) {
        // The output is cleared first, so a failing field leaves nothing behind.
        out.reset();
        if (field.empty()) return true;
        const auto value = NmeaField::number(field);
        if (!value || *value < 0) return false;
        out = value;
        return true;
    }

    void rmc(const NmeaSentence& s) {
        ReplayLogCounts& counts = log_.counts;
        if (s.fields.size() < 9) {
            ++counts.malformed;
            return;
        }
        const auto status = s.field(1);
        // Field 0 is the time and field 8 the date, and the fix timestamp is built from both.
        if (s.field(0).empty() || s.field(8).empty()) {
            // A receiver without a fix and without a clock yet: nothing to replay.
            ++counts.withoutTime;
            return;
        }
        RmcData data;
        const auto time = NmeaField::timeOfDay(s.field(0));
        if (!time || !NmeaField::date(s.field(8)) || (status != "A" && status != "V")) {
            ++counts.impossible;
            return;
        }
        data.timeText = std::string(s.field(0));
        data.dateText = std::string(s.field(8));
        // A fix is valid only with status "A" and a mode field that is not "N".
        data.valid = status == "A" && s.field(11) != "N";
        const auto latitude = NmeaField::latitude(s.field(2), s.field(3));
        const auto longitude = NmeaField::longitude(s.field(4), s.field(5));
        // A void report may lack a position, and then the coordinate stays at its default; a valid
        // one must parse.
        const bool noPosition = s.field(2).empty() && s.field(4).empty();
        if ((!latitude || !longitude) && !(noPosition && !data.valid)) {
            ++counts.impossible;
            return;
        }
        if (latitude && longitude) data.coordinate = {*latitude, *longitude};
        if (!optionalNonNegative(s.field(6), data.speedKnots) ||
            !optionalNonNegative(s.field(7), data.course) || (data.course && *data.course > 360.0)) {
            ++counts.impossible;
            return;
        }
        Epoch& epoch = epochAt(*time);
        // If both GP and GN send an RMC for the same epoch, only the first is kept.
        if (epoch.rmc) {
            // A second talker's RMC of the same epoch (GP and GN both sent): the first stands.
            ++counts.ignored;
            return;
        }
        epoch.rmc = data;
    }

    void gga(const NmeaSentence& s) {
        ReplayLogCounts& counts = log_.counts;
        if (s.fields.size() < 9) {
            ++counts.malformed;
            return;
        }
        if (s.field(0).empty()) {
            ++counts.ignored; // a report without a fix
            return;
        }
        const auto time = NmeaField::timeOfDay(s.field(0));
        const auto quality = s.field(5);
        GgaData data;
        // The fix quality must be a single digit, and it is checked for the range 1 to 5 later in
        // flush.
        if (!time || quality.size() != 1 || quality[0] < '0' || quality[0] > '9' ||
            !optionalNonNegative(s.field(7), data.hdop)) {
            ++counts.impossible;
            return;
        }
        data.quality = quality[0] - '0';
        if (!s.field(8).empty()) {
            data.altitude = NmeaField::number(s.field(8));
            if (!data.altitude) {
                ++counts.impossible;
                return;
            }
        }
        epochAt(*time).gga = data;
    }

    void gsa(const NmeaSentence& s) {
        ReplayLogCounts& counts = log_.counts;
        if (s.fields.size() < 17) {
            ++counts.malformed;
            return;
        }
        std::optional<double> hdop, vdop;
        if (!optionalNonNegative(s.field(15), hdop) || !optionalNonNegative(s.field(16), vdop)) {
            ++counts.impossible;
            return;
        }
        // A GSA carries no time: it holds until the next one, whatever epoch it fell in.
        if (s.field(1) == "2" || s.field(1) == "3") {
            gsaHdop_ = hdop;
            gsaVdop_ = vdop;
        } else {
            gsaHdop_.reset();
            gsaVdop_.reset();
        }
    }

    void gst(const NmeaSentence& s) {
        ReplayLogCounts& counts = log_.counts;
        if (s.fields.size() < 8) {
            ++counts.malformed;
            return;
        }
        const auto time = NmeaField::timeOfDay(s.field(0));
        GstData data;
        if (!time || !optionalNonNegative(s.field(5), data.latitudeSigma) ||
            !optionalNonNegative(s.field(6), data.longitudeSigma) ||
            !optionalNonNegative(s.field(7), data.altitudeSigma)) {
            ++counts.impossible;
            return;
        }
        epochAt(*time).gst = data;
    }

    void flush() {
        // The epoch is moved out and reset before it is used, so the next sentence always starts a
        // clean one.
        Epoch epoch = std::move(epoch_);
        epoch_ = Epoch{};
        if (!epoch.rmc) {
            if (epoch.gga) ++log_.counts.withoutTime; // a GGA alone has no date
            return;
        }
        const RmcData& rmc = *epoch.rmc;
        LocationFix fix;
        // Both texts were checked in rmc, so the combined date and time exists.
        fix.timestamp = *NmeaField::dateTime(rmc.dateText, rmc.timeText);
        fix.coordinate = rmc.coordinate;
        // An RMC marked valid still fails when a GGA of the same epoch reports a quality outside 1
        // to 5.
        const bool valid = rmc.valid && (!epoch.gga || (epoch.gga->quality >= 1 && epoch.gga->quality <= 5));
        const std::optional<double> altitude = epoch.gga ? epoch.gga->altitude : std::nullopt;
        fix.altitude = altitude.value_or(0.0);
        if (valid) {
            // A missing speed or course becomes -1; fmod turns a course of 360 into 0.
            fix.speed = rmc.speedKnots ? *rmc.speedKnots * kMetresPerSecondPerKnot : -1.0;
            fix.course = rmc.course ? std::fmod(*rmc.course, 360.0) : -1.0;
            // The GGA's HDOP is preferred, and the last GSA value is used when the GGA has none.
            const std::optional<double> hdop = epoch.gga && epoch.gga->hdop ? epoch.gga->hdop : gsaHdop_;
            if (epoch.gst && epoch.gst->latitudeSigma && epoch.gst->longitudeSigma) {
                // The GST latitude and longitude errors combine as a hypotenuse: sigmas of 3 and 4
                // give 5 m.
                fix.horizontalAccuracy = std::hypot(*epoch.gst->latitudeSigma, *epoch.gst->longitudeSigma);
            } else {
                fix.horizontalAccuracy = detail::DopErrorModel::horizontalAccuracy(hdop);
            }
            if (altitude && epoch.gst && epoch.gst->altitudeSigma) {
                fix.verticalAccuracy = *epoch.gst->altitudeSigma;
            } else {
                fix.verticalAccuracy =
                    detail::DopErrorModel::verticalAccuracy(altitude.has_value(), gsaVdop_, hdop);
            }
        } else {
            // An invalid fix is still replayed, with both accuracies set to -1, and is also
            // counted as void.
            fix.horizontalAccuracy = -1.0;
            fix.verticalAccuracy = -1.0;
            ++log_.counts.voidFixes;
        }
        ++log_.counts.fixes;
        log_.fixes.push_back(fix);
    }

    ReplayLog& log_;
    Epoch epoch_;
    std::optional<double> gsaHdop_, gsaVdop_;
};

} // namespace

// A last line with no newline is still decoded, because substr with npos takes the rest of the
// text.
ReplayLog NmeaLogReader::readText(std::string_view text, std::string name) {
    ReplayLog log;
    log.name = std::move(name);
    Decoder decoder(log);
    while (!text.empty()) {
        const auto end = text.find('\n');
        decoder.line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    decoder.finish();
    return log;
}

// A read error is returned unchanged, and the path becomes the log's name.
Result<ReplayLog> NmeaLogReader::readFile(const std::filesystem::path& path) {
    auto text = readFileText(path);
    if (!text) return text.error();
    return readText(*text, path.string());
}

} // namespace velmora
