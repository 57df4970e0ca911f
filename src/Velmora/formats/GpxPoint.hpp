#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// What the GPX readers (the import and the replayed receiver log) take from a point element
// (`trkpt`, `rtept`, `gpxx:rpt`, `wpt`) as a streaming reader passes it: the position from its
// attributes and the text of the child elements kept. Both readers read points, numbers and
// times through these, so a file replays as it imports.
namespace gpx {

// The element's name without a namespace prefix ("gpx:trkpt" and "trkpt" alike).
std::string_view localName(std::string_view name);

// A decimal number as GPX writers put it: white space around it, an optional sign, digits with
// an optional fraction and exponent. Absent for anything else, and for infinities.
std::optional<double> decimalNumber(std::string_view text);

// A GPX time: yyyy-MM-ddTHH:mm:ss (a "t" accepted), an optional fraction (milliseconds kept,
// further digits cut), then a zone: "Z" or "z", an offset "+02:00", "-0530" or "+01", or none,
// which is read as UTC. Offsets are taken off, so the result is seconds since 1970 in UTC.
// Anything else is no time.
std::optional<double> timeSince1970(std::string_view text);

// A text child of a point or track: present or not, and its text.
struct Field {
    bool present = false;
    std::string text;
    void clear() {
        present = false;
        text.clear();
    }
    std::optional<std::string> value() const { return present ? std::optional(text) : std::nullopt; }
};

// The parts of a point element the readers use.
struct PointText {
    std::optional<double> latitude;
    std::optional<double> longitude;
    Field ele, time, course, name, desc, cmt, type;
    // The receiver's own figures, which a replay turns into accuracies, speed and course.
    Field hdop, vdop, speed, fix;
    bool hasChildElement = false;
    bool hasExtensions = false;

    // A new point; `attributes` alternate names and values and end with a null pointer.
    void begin(const char* const* attributes);
    // The field a child element of this name fills, if the readers keep it and it is the first.
    Field* fieldFor(std::string_view element);
    // Named points and waypoints keep one note: the type, else the comment, else the description.
    // The line breaks and indentation around it are layout (written files wrap a note in them), so
    // a note read back is the note written, however often it travels.
    std::string notes() const;
    std::optional<double> number(const Field& f) const {
        return f.present ? decimalNumber(f.text) : std::nullopt;
    }
};

// Collects the text of one child element while it is open, up to kMaxTextBytes: a name, a note or
// a number is never longer, and a hostile file's 100 MB text costs no more than that.
class TextCollector {
  public:
    static constexpr std::size_t kMaxTextBytes = std::size_t{64} * 1024;

    void start(Field* field, int depth) {
        field_ = field;
        depth_ = depth;
        if (field_) field_->present = true;
    }
    void characters(std::string_view text, int depth) {
        if (field_ && depth == depth_ && field_->text.size() < kMaxTextBytes)
            field_->text.append(text.substr(0, kMaxTextBytes - field_->text.size()));
    }
    void end(int depth) {
        if (depth == depth_) field_ = nullptr;
    }

  private:
    Field* field_ = nullptr;
    int depth_ = 0;
};

} // namespace gpx
} // namespace velmora
