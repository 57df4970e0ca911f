// coords and geo: coordinate texts, pasted positions, datums, distances, measuring, the MGRS grid.
// show, parse, shift and distance take one position on the command line or many, one per line.
#include "Commands.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/geodesy/CoordinateFormatter.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/MGRSGrid.hpp"
#include "Velmora/geodesy/MeasureTool.hpp"
#include "Velmora/geodesy/TextDetector.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::cli {

namespace {

using nlohmann::json;

// Maps command-line format names to the integer stored under coordinateUnits. addShow also
// searches it in reverse to name the format that was resolved.
const std::map<std::string, int> kFormats{{"dec", 0}, {"dm", 1}, {"dms", 2}, {"mgrs", 3}, {"utm", 4}};
// Names for the integer stored under the utmType setting.
const std::map<std::string, int> kUTMTypes{{"hemisphere", 0}, {"band", 1}};

// Options that change a setting for one call: the commands read a copy of the settings with the
// values replaced, so nothing is written to the home folder.
void overrideSettings(const std::map<std::string, Value>& values) {
    // With no overrides the installed settings stay in place and nothing is copied.
    if (values.empty()) return;
    SettingsStores copy = SettingsStores::inMemory();
    // The copy starts with every value of the local store. The overrides are set afterwards so
    // they win: --format dms stores 2 under coordinateUnits whatever was there.
    for (const auto& [key, value] : UserDefaults::stores().local->dictionaryRepresentation())
        copy.local->setObject(key, value);
    for (const auto& [key, value] : values)
        copy.local->setObject(key, value);
    // From here on every reader of UserDefaults in this process sees the copy, so overrides must
    // be installed before anything resolves settings.
    UserDefaults::install(std::move(copy));
}

void requireFinite(const char* name, double value) {
    // Both NaN and infinities are refused, as a usage error rather than a failure.
    if (!std::isfinite(value)) throw CommandFailure{kExitUsage, fmt::format("{}: not a finite number", name)};
}

// Positions outside the globe have no text; the command says so.
void requireOnGlobe(double latitude, double longitude, const char* what = "position") {
    // Bounds are inclusive, so 90 and -180 pass. NaN fails every comparison and would pass this
    // test, which is why callers check finiteness first.
    if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) {
        throw CommandFailure{kExitFailure,
                             fmt::format("{} {}, {} is out of range (latitude -90..90, longitude "
                                         "-180..180): no text",
                                         what, latitude, longitude)};
    }
}

void requireDatum(const std::string& key, const char* option) {
    // Checked before a datum key is stored or looked up, so an unknown key becomes a usage error
    // naming the option.
    if (!DatumManager::shared().hasDatum(key))
        throw CommandFailure{
            kExitUsage, fmt::format("{}: unknown datum \"{}\" (see velmora coords datums)", option, key)};
}

// "LAT,LON" of the measuring command.
GeoCoordinate parsePoint(const std::string& text, std::size_t index) {
    // Builds the exception, which each refusal throws. Index is the 1-based position of the point
    // on the command line.
    const auto fail = [&] {
        return CommandFailure{kExitUsage,
                              fmt::format("point {} \"{}\" is not LAT,LON in degrees", index, text)};
    };
    // Only the first comma splits. "1,2,3" leaves "2,3" for the longitude, which strtod stops at
    // the comma and so refuses.
    const auto comma = text.find(',');
    if (comma == std::string::npos) throw fail();
    const std::string latText = text.substr(0, comma), lonText = text.substr(comma + 1);
    char* end = nullptr;
    const double latitude = std::strtod(latText.c_str(), &end);
    // The empty test is needed because strtod of "" gives 0 with end already at the terminator.
    // The end test refuses trailing text such as "40.7x" or a blank after the number, though
    // strtod skips leading blanks.
    if (latText.empty() || *end != '\0' || !std::isfinite(latitude)) throw fail();
    const double longitude = std::strtod(lonText.c_str(), &end);
    if (lonText.empty() || *end != '\0' || !std::isfinite(longitude)) throw fail();
    // The label names the point, e.g. "point 3 91, 0 is out of range".
    requireOnGlobe(latitude, longitude, fmt::format("point {}", index).c_str());
    return {latitude, longitude};
}

// "S,W,N,E" of the grid command.
GridBounds parseBounds(const std::string& text) {
    GridBounds bounds;
    // The four parts are read in S,W,N,E order through this pointer table.
    double* parts[] = {&bounds.south, &bounds.west, &bounds.north, &bounds.east};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const auto comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        *parts[i] = std::strtod(part.c_str(), &end);
        // The last test demands a comma after each of the first three parts and none after the
        // fourth. "1,2,3" fails at i == 2 (no comma, i < 3), and "1,2,3,4,5" fails at i == 3 (a
        // comma where none may be).
        if (part.empty() || *end != '\0' || !std::isfinite(*parts[i]) ||
            (i < 3) == (comma == std::string::npos))
            throw CommandFailure{kExitUsage, fmt::format("--bbox: \"{}\" is not S,W,N,E in degrees", text)};
        start = comma + 1;
    }
    // West may be greater than east, because the part then crosses 180, so only W == E is refused.
    // South must be strictly below north; e.g. 10,170,20,-170 is accepted.
    if (bounds.south < -90 || bounds.north > 90 || bounds.south >= bounds.north || bounds.west < -180 ||
        bounds.east > 180 || bounds.west == bounds.east)
        throw CommandFailure{
            kExitUsage,
            fmt::format("--bbox: \"{}\" needs -90 <= S < N <= 90 and W, E within -180..180", text)};
    return bounds;
}

// ---- Many positions, one per line ----------------------------------------------------------

// Lines of FILE ("-": standard input), read in large blocks. A line longer than kLongestLine
// is cut off there (and refused by the command as the text it is): a file without line breaks
// cannot fill the memory.
class LineReader {
  public:
    // 64 KiB, the same size as the read buffer.
    static constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

    // "-" reads standard input without owning it, so the destructor leaves stdin open. A file that
    // cannot be opened throws with the system's reason.
    explicit LineReader(const std::string& path) {
        if (path == "-") {
            file_ = stdin;
        } else {
            file_ = std::fopen(path.c_str(), "rb");
            owned_ = file_ != nullptr;
            if (!file_)
                throw CommandFailure{
                    kExitFailure, fmt::format("--input: cannot read \"{}\": {}", path, std::strerror(errno))};
        }
    }
    ~LineReader() {
        if (owned_) std::fclose(file_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line break (and without a carriage return before it).
    bool next(std::string& line) {
        // Returns false only when no byte was read since the previous line. A last line without a
        // line break is still returned, and an empty file yields no line. Bytes past kLongestLine
        // are consumed but dropped, so the next call starts after that line's break.
        line.clear();
        bool any = false;
        for (;;) {
            if (position_ == length_) {
                if (eof_) return any;
                // A short or zero read marks the end; a read error also ends the input here.
                length_ = std::fread(buffer_, 1, sizeof buffer_, file_);
                position_ = 0;
                if (length_ == 0) {
                    eof_ = true;
                    return any;
                }
            }
            any = true;
            const char* start = buffer_ + position_;
            // The search is for the line break within the bytes left in the buffer. A line
            // spanning several blocks is appended one block at a time.
            const auto* end = static_cast<const char*>(std::memchr(start, '\n', length_ - position_));
            const std::size_t count = end ? static_cast<std::size_t>(end - start) : length_ - position_;
            // Only the room left under the cap is appended: for a line of 100 KiB the first 64 KiB
            // are kept and the rest skipped.
            if (line.size() < kLongestLine) line.append(start, std::min(count, kLongestLine - line.size()));
            position_ += count;
            if (end) {
                ++position_;
                // A CR before the break is dropped, so files with CRLF endings read the same as LF
                // files.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
        }
    }

  private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    bool eof_ = false;
    // The buffer is held inside the object, so each reader takes about 64 KiB wherever it lives.
    char buffer_[64 * 1024];
    std::size_t position_ = 0, length_ = 0;
};

// Result lines collected and written in large blocks.
class LineWriter {
  public:
    // Flushing on destruction gets the lines collected so far out even when a converter's
    // exception ends the run.
    ~LineWriter() { flush(); }
    // Converters append straight to the buffer. The current line is whatever follows the last '\n'
    // in it.
    std::string& line() { return buffer_; }
    void endLine() {
        buffer_ += '\n';
        // Output is written once at least 64 KiB has gathered, not once per line.
        if (buffer_.size() >= std::size_t{64} * 1024) flush();
    }
    void flush() {
        std::cout << buffer_;
        std::cout.flush();
        buffer_.clear();
    }

  private:
    std::string buffer_;
};

// Runs `convert(line, out)` over every line of FILE ("-": standard input), like GeoConvert and
// cs2cs: each result is one line of standard output (`convert` appends it to `out`). A line it
// refuses (it returns a message) gets "line N: message" on stderr and no output line, and the
// run goes on; blank lines are passed over. When any line was refused the command fails at the
// end, after every line has had its turn.
template <class Convert> void eachLine(const std::string& path, Convert convert) {
    LineReader reader(path);
    LineWriter writer;
    std::string line;
    std::size_t number = 0, refused = 0, read = 0;
    while (reader.next(line)) {
        ++number;
        // Lines holding only blanks, tabs or CRs are skipped. They still count in number, so the
        // line numbers in messages match the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ++read;
        // Marks where this line's output starts, so a refused line's partial text can be cut back
        // off.
        const std::size_t before = writer.line().size();
        if (const std::optional<std::string> problem = convert(std::string_view(line), writer.line())) {
            writer.line().resize(before);
            // Pending results are written before the message, so stdout and stderr keep input
            // order when both go to one terminal.
            writer.flush();
            std::cerr << "velmora: line " << number << ": " << *problem << "\n";
            ++refused;
            continue;
        }
        writer.endLine();
    }
    writer.flush();
    // read counts non-blank lines only, e.g. "3 of 10 lines could not be converted" after all ten
    // were tried.
    if (refused > 0)
        throw CommandFailure{kExitFailure,
                             fmt::format("{} of {} lines could not be converted", refused, read)};
}

// Numbers of a line separated by blanks or commas ("40.7 -74.0", "40.7,-74.0", "40.7, -74.0").
// Absent unless the line holds exactly `count` finite numbers.
template <std::size_t count> std::optional<std::array<double, count>> numbersOf(std::string_view line) {
    std::array<double, count> values{};
    const char* at = line.data();
    const char* const end = line.data() + line.size();
    // Blanks are always skipped. Before the second and later numbers at most one comma is skipped
    // too, so "40.7,,-74" and a leading or trailing comma are refused.
    const auto skip = [&](bool comma) {
        bool seenComma = false;
        while (at < end && (*at == ' ' || *at == '\t' || (comma && !seenComma && *at == ','))) {
            seenComma = seenComma || *at == ',';
            ++at;
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        skip(i > 0);
        // from_chars does not accept a leading '+', so one is stepped over here.
        if (at < end && *at == '+') ++at;
        const auto [next, error] = std::from_chars(at, end, values[i]);
        // from_chars accepts "inf" and "nan", hence the finiteness check. A value too large for
        // double comes back as an error and is refused.
        if (error != std::errc() || !std::isfinite(values[i])) return std::nullopt;
        at = next;
    }
    skip(false);
    // Anything left after the last number refuses the line, e.g. "40.7 -74.0 x" or a third number
    // when two are wanted.
    if (at != end) return std::nullopt;
    return values;
}

// The per-line counterpart of requireOnGlobe. It returns the message instead of throwing, so one
// bad line does not stop the run.
std::optional<std::string> offGlobe(double latitude, double longitude) {
    if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180)
        return fmt::format("position {}, {} is out of range (latitude -90..90, longitude -180..180)",
                           latitude, longitude);
    return std::nullopt;
}

// Where the positions of a command come from: its arguments, or --input FILE, or standard
// input when neither is given.
struct Positional {
    // Only the positional numbers that were given, in order.
    std::vector<double> values;
    std::optional<std::string> input;

    // The file to read, absent when the arguments hold the position.
    std::optional<std::string> inputFile(std::size_t needed, const char* names) const {
        // Both sources at once is a usage error. With no numbers the file is --input, or "-" for
        // standard input. A partial set such as three of LAT1 LON1 LAT2 LON2 is refused with "give
        // all of".
        if (!values.empty() && input)
            throw CommandFailure{kExitUsage, fmt::format("give {} or --input, not both", names)};
        if (values.empty()) return input.value_or("-");
        if (values.size() != needed) throw CommandFailure{kExitUsage, fmt::format("give all of {}", names)};
        return std::nullopt;
    }
};

// One position as LAT LON on the command line (checked finite), or a file of positions: the file,
// or nothing when the arguments hold the position.
std::optional<std::string> positionInput(const std::optional<double>& latitude,
                                         const std::optional<double>& longitude,
                                         const std::optional<std::string>& input) {
    Positional given;
    if (latitude) given.values.push_back(*latitude);
    if (longitude) given.values.push_back(*longitude);
    given.input = input;
    auto file = given.inputFile(2, "LAT LON");
    // The file is absent only when both numbers were given, so both optionals are set here.
    if (!file) {
        requireFinite("LAT", *latitude);
        requireFinite("LON", *longitude);
    }
    return file;
}

// Shared help for --input on show and shift.
const char* const kInputHelp = "Read positions from FILE, one per line (-: standard input; also when no "
                               "position is given)";

void print(bool asJson, const json& data, const std::string& text) {
    if (asJson) {
        std::cout << data.dump(2) << "\n";
    } else {
        std::cout << text << "\n";
    }
}

// Rounds to a multiple of step: roundTo(12.345678912, 1e-7) gives 12.3456789 (within double
// precision).
double roundTo(double value, double step) { return std::round(value / step) * step; }

// A line of input as a message quotes it: long lines shortened.
std::string quoted(std::string_view line) {
    // Lines over 60 characters are quoted by their first 60 followed by "...".
    constexpr std::size_t kLongest = 60;
    if (line.size() <= kLongest) return fmt::format("\"{}\"", line);
    return fmt::format("\"{}...\"", line.substr(0, kLongest));
}

void addShow(CLI::App& coords) {
    // CLI11 binds to these fields by reference. The shared_ptr captured by the callback keeps them
    // alive after addShow returns.
    struct Options {
        std::optional<double> latitude, longitude;
        std::optional<std::string> format, datum, utmType, input;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* show = coords.add_subcommand(
        "show", "WGS 84 positions as text in the coordinate format and datum (one, or one per line)");
    show->add_option("LAT", o->latitude, "Latitude, degrees");
    show->add_option("LON", o->longitude, "Longitude, degrees");
    show->add_option("--input", o->input, kInputHelp);
    show->add_option("--format", o->format, "dec, dm, dms, mgrs or utm (this call only)")
        ->check(CLI::IsMember({"dec", "dm", "dms", "mgrs", "utm"}));
    show->add_option("--datum", o->datum, "Datum key (this call only)");
    show->add_option("--utm-type", o->utmType,
                     "How a UTM zone is written: hemisphere or band (this call only)")
        ->check(CLI::IsMember({"hemisphere", "band"}));
    show->add_flag("--json", o->json, "Print JSON (one object per line when reading lines)");
    show->callback([o] {
        // Checked first, so mistakes in the arguments are reported before any setting is replaced.
        const auto file = positionInput(o->latitude, o->longitude, o->input);
        std::map<std::string, Value> values;
        // at() finds every name here, because IsMember limits --format to the keys of kFormats.
        if (o->format) values[SettingsKey::coordinateUnits] = Value(kFormats.at(*o->format));
        if (o->utmType) values[SettingsKey::utmType] = Value(kUTMTypes.at(*o->utmType));
        if (o->datum) {
            // The datum is checked before it is stored, so an unknown key never reaches the
            // overridden settings.
            requireDatum(*o->datum, "--datum");
            values[SettingsKey::selectedDatum] = Value(*o->datum);
        }
        // Must come before fromSettings and selectedDatumKey so that both read the overridden
        // values.
        overrideSettings(values);

        // Everything a text depends on, resolved once for all positions.
        const auto formatter = CoordinateFormatter::fromSettings();
        const std::string datumKey = DatumManager::shared().selectedDatumKey();
        std::string format = "dec";
        // Reverse lookup from the stored number to its name. It stays "dec" when the number
        // matches none of them.
        for (const auto& [name, value] : kFormats) {
            if (value == formatter.coordinateUnits()) format = name;
        }
        const auto describe = [&](GeoCoordinate position, const std::string& text) {
            // The WGS 84 position as it lies on the selected datum, reported beside the input.
            const auto onDatum = formatter.onDatum(position);
            return json{{"latitude", position.latitude},
                        {"longitude", position.longitude},
                        {"format", format},
                        {"datum", datumKey},
                        {"datumLatitude", onDatum.latitude},
                        {"datumLongitude", onDatum.longitude},
                        {"text", text}};
        };

        if (!file) {
            // The single position is checked with a throw. Lines use offGlobe, so one bad line
            // does not end the run.
            requireOnGlobe(*o->latitude, *o->longitude);
            const auto text = formatter.text({*o->latitude, *o->longitude});
            if (!text) throw CommandFailure{kExitFailure, "no text for this coordinate format"};
            print(o->json, describe({*o->latitude, *o->longitude}, *text), *text);
            return;
        }
        eachLine(*file, [&](std::string_view line, std::string& out) -> std::optional<std::string> {
            const auto numbers = numbersOf<2>(line);
            if (!numbers) return fmt::format("{} is not LAT LON in degrees", quoted(line));
            const GeoCoordinate position{(*numbers)[0], (*numbers)[1]};
            if (auto problem = offGlobe(position.latitude, position.longitude)) return problem;
            const auto text = formatter.text(position);
            if (!text) return "no text for this coordinate format";
            if (o->json) {
                // dump() without indent keeps each object on one line, which gives one JSON object
                // per input line.
                out += describe(position, *text).dump();
            } else {
                out += *text;
            }
            return std::nullopt;
        });
    });
}

const char* shapeName(TextDetector::Shape shape) {
    switch (shape) {
    case TextDetector::Shape::decimalDegrees:
        return "decimal degrees";
    case TextDetector::Shape::degreesDecimalMinutes:
        return "degrees and minutes";
    case TextDetector::Shape::degreesMinutesSeconds:
        return "degrees, minutes and seconds";
    case TextDetector::Shape::mgrs:
        return "MGRS";
    case TextDetector::Shape::utm:
        return "UTM";
    case TextDetector::Shape::postalAddress:
        return "address";
    }
    // Reached only by a value outside the listed shapes, which gets an empty name.
    return "";
}

void addParse(CLI::App& coords) {
    struct Options {
        std::optional<std::string> text, input;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* parse = coords.add_subcommand("parse", "The WGS 84 position in pasted text (one, or one per line)");
    parse->add_option("TEXT", o->text, "Decimal degrees, degrees and minutes, DMS, MGRS, UTM or an address");
    parse->add_option("--input", o->input,
                      "Read texts from FILE, one per line (-: standard input; also "
                      "when no TEXT is given)");
    parse->add_flag("--json", o->json, "Print JSON (one object per line when reading lines)");
    parse->callback([o] {
        // The two sources exclude each other. With neither, texts are read from standard input.
        if (o->text && o->input) throw CommandFailure{kExitUsage, "give TEXT or --input, not both"};
        // The datum and UTM zone form the texts are read in, resolved once for all texts.
        const auto reading = TextDetector::Reading::fromSettings();
        const TextDetector detector;
        const auto find = [&](std::string_view text) -> std::optional<std::pair<GeoCoordinate, const char*>> {
            // The coordinate formats are tried first; only text they do not match goes to the
            // geocoder.
            if (const auto detected = TextDetector::detectCoordinate(text, reading))
                return std::pair{detected->coordinate, shapeName(detected->shape)};
            // An address goes to the geocoder (which finds nothing here unless one is installed).
            std::optional<GeoCoordinate> found;
            // found is read right after this call, so only a location the callback delivers before
            // detectLocation returns is used.
            detector.detectLocation(std::string(text), reading,
                                    [&](std::optional<GeoCoordinate> location, auto) { found = location; });
            if (!found) return std::nullopt;
            return std::pair{*found, shapeName(TextDetector::Shape::postalAddress)};
        };
        const auto describe = [](GeoCoordinate position, const char* shape) {
            return json{{"latitude", position.latitude}, {"longitude", position.longitude}, {"shape", shape}};
        };
        const auto line = [](GeoCoordinate position, const char* shape) {
            return fmt::format("{:.6f}, {:.6f} ({})", position.latitude, position.longitude, shape);
        };

        if (o->text) {
            const auto found = find(*o->text);
            // Values that cannot be a position are the user's to correct, not a search that failed.
            if (!found)
                if (const auto why = TextDetector::whyNoPosition(*o->text, reading))
                    throw CommandFailure{kExitUsage,
                                         fmt::format("no position in \"{}\": {}", *o->text, *why)};
            if (!found) {
                throw CommandFailure{
                    kExitFailure,
                    fmt::format("no position found in \"{}\": it matches none of decimal degrees, "
                                "degrees and minutes, degrees minutes seconds, MGRS, UTM or an address",
                                *o->text)};
            }
            print(o->json, describe(found->first, found->second), line(found->first, found->second));
            return;
        }
        eachLine(o->input.value_or("-"),
                 [&](std::string_view text, std::string& out) -> std::optional<std::string> {
                     const auto found = find(text);
                     if (!found) {
                         if (const auto why = TextDetector::whyNoPosition(text, reading))
                             return fmt::format("no position in {}: {}", quoted(text), *why);
                         return fmt::format("no position found in {}", quoted(text));
                     }
                     out += o->json ? describe(found->first, found->second).dump()
                                    : line(found->first, found->second);
                     return std::nullopt;
                 });
    });
}

void addDatums(CLI::App& coords) {
    // A plain flag needs only a shared bool to outlive this function.
    auto asJson = std::make_shared<bool>(false);
    auto* datums =
        coords.add_subcommand("datums", "The datums in table order, with ellipsoid and shift to WGS 84");
    datums->add_flag("--json", *asJson, "Print JSON");
    datums->callback([asJson] {
        const auto& manager = DatumManager::shared();
        // The stored choice as it stands; listing does not resolve or write it.
        const auto selected = UserDefaults::checkStringDefaults(SettingsKey::selectedDatum);
        json list = json::array();
        std::string text;
        for (const auto& key : manager.datumAndRegions()) {
            const auto ellipsoid = manager.getEllipsoidFromDatum(key);
            const double dx = manager.getDxFromDatum(key), dy = manager.getDyFromDatum(key),
                         dz = manager.getDzFromDatum(key);
            const bool isSelected = selected ? *selected == key : key == DatumManager::kWGS84Key;
            list.push_back({{"key", key},
                            {"ellipsoid", ellipsoid},
                            {"axis", manager.getAxisFromEllipsoid(ellipsoid)},
                            {"inverseFlattening", 1.0 / manager.getFlatteningFromEllipsoid(ellipsoid)},
                            {"dx", dx},
                            {"dy", dy},
                            {"dz", dz},
                            {"selected", isSelected}});
            // The selected datum is marked with a leading "* ". The shifts print in the shortest
            // form, so 0 prints as 0.
            text += fmt::format("{}{} | {} | {:g} {:g} {:g}\n", isSelected ? "* " : "", key, ellipsoid, dx,
                                dy, dz);
        }
        // The last newline is dropped because print adds one.
        if (!text.empty()) text.pop_back();
        print(*asJson, list, text);
    });
}

void addShift(CLI::App& coords) {
    struct Options {
        std::optional<double> latitude, longitude;
        std::optional<std::string> input;
        // Both default to the WGS 84 key, so giving only --from or only --to shifts to or from WGS
        // 84.
        std::string from = DatumManager::kWGS84Key, to = DatumManager::kWGS84Key;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* shift = coords.add_subcommand(
        "shift", "Positions from one datum to another (Molodensky, through WGS 84; one, or one per line)");
    shift->add_option("LAT", o->latitude, "Latitude on the --from datum, degrees");
    shift->add_option("LON", o->longitude, "Longitude on the --from datum, degrees");
    shift->add_option("--input", o->input, kInputHelp);
    shift->add_option("--from", o->from, "Datum key of the position (default WGS 1984)");
    shift->add_option("--to", o->to, "Datum key wanted (default WGS 1984)");
    shift->add_flag("--json", o->json, "Print JSON (one object per line when reading lines)");
    shift->callback([o] {
        const auto file = positionInput(o->latitude, o->longitude, o->input);
        // Both keys are checked before datumParameters is dereferenced below. Its result is used
        // only once the key is known.
        requireDatum(o->from, "--from");
        requireDatum(o->to, "--to");
        // Parameters are looked up once for every position.
        const auto from = *DatumManager::shared().datumParameters(o->from);
        const auto to = *DatumManager::shared().datumParameters(o->to);
        const auto describe = [&](GeoCoordinate position, GeoCoordinate shifted) {
            return json{{"from", o->from},
                        {"to", o->to},
                        {"latitude", position.latitude},
                        {"longitude", position.longitude},
                        {"shiftedLatitude", shifted.latitude},
                        {"shiftedLongitude", shifted.longitude}};
        };
        const auto text = [](GeoCoordinate shifted) {
            // Eight decimals for the shifted position, as in destination.
            return fmt::format("{:.8f}, {:.8f}", shifted.latitude, shifted.longitude);
        };

        if (!file) {
            requireOnGlobe(*o->latitude, *o->longitude);
            const GeoCoordinate position{*o->latitude, *o->longitude};
            const auto shifted = DatumManager::convertBetween(position, from, to);
            print(o->json, describe(position, shifted), text(shifted));
            return;
        }
        eachLine(*file, [&](std::string_view line, std::string& out) -> std::optional<std::string> {
            const auto numbers = numbersOf<2>(line);
            if (!numbers) return fmt::format("{} is not LAT LON in degrees", quoted(line));
            const GeoCoordinate position{(*numbers)[0], (*numbers)[1]};
            if (auto problem = offGlobe(position.latitude, position.longitude)) return problem;
            const auto shifted = DatumManager::convertBetween(position, from, to);
            out += o->json ? describe(position, shifted).dump() : text(shifted);
            return std::nullopt;
        });
    });
}

void addGrid(CLI::App& coords) {
    struct Options {
        double span = 0;
        std::optional<std::string> bbox;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* grid = coords.add_subcommand("grid", "MGRS grid lines for a visible span, as GeoJSON");
    grid->add_option("--span", o->span, "Width of the visible map, metres")->required();
    grid->add_option("--bbox", o->bbox,
                     "Visible part S,W,N,E in degrees (W > E crosses 180; default the world)");
    grid->add_flag("--json", o->json, "Print JSON (the output is GeoJSON either way)");
    grid->callback([o] {
        requireFinite("--span", o->span);
        // NaN and infinity are refused by requireFinite before this test, since NaN <= 0 is false.
        if (o->span <= 0) throw CommandFailure{kExitUsage, "--span: must be more than 0 metres"};
        // Without --bbox the whole world is used.
        const GridBounds bounds = o->bbox ? parseBounds(*o->bbox) : GridBounds::world();
        MGRSGrid mgrs;
        json features = json::array();
        for (const auto level : MGRSGrid::levelsForSpan(o->span, true)) {
            std::vector<GridLine> lines;
            if (level == MGRSGrid::Level::tenKilometre || level == MGRSGrid::Level::oneKilometre) {
                // The width across 180 wraps: W 170 and E -170 give 360 - (170 - -170) = 20
                // degrees.
                const double width = bounds.west <= bounds.east ? bounds.east - bounds.west
                                                                : 360.0 - (bounds.west - bounds.east);
                // The fine levels are drawn only when the part is within kFineLevelLimitDegrees
                // both across and north to south. Otherwise the command stops with a usage error,
                // even if coarser levels were already collected.
                if (width > MGRSGrid::kFineLevelLimitDegrees ||
                    bounds.north - bounds.south > MGRSGrid::kFineLevelLimitDegrees) {
                    throw CommandFailure{
                        kExitUsage, fmt::format("--bbox: below a span of 300000 m the 10 km lines are drawn "
                                                "only for a part up to {:g} degrees across",
                                                MGRSGrid::kFineLevelLimitDegrees)};
                }
            }
            lines = mgrs.lines(level, bounds);
            for (const auto& line : lines) {
                json coordinates = json::array();
                for (const auto& p : line.points)
                    coordinates.push_back({roundTo(p.longitude, 1e-7), roundTo(p.latitude, 1e-7)});
                features.push_back({{"type", "Feature"},
                                    {"properties", {{"title", line.title}}},
                                    {"geometry", {{"type", "LineString"}, {"coordinates", coordinates}}}});
            }
        }
        // The output is compact GeoJSON whether or not --json was given.
        std::cout << json{{"type", "FeatureCollection"}, {"features", features}}.dump() << "\n";
    });
}

void addDistance(CLI::App& geo) {
    struct Options {
        std::optional<double> lat1, lon1, lat2, lon2;
        std::optional<std::string> input;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* distance = geo.add_subcommand(
        "distance",
        "Great-circle distance and initial bearing between two positions (one pair, or one per line)");
    distance->add_option("LAT1", o->lat1, "From latitude, degrees");
    distance->add_option("LON1", o->lon1, "From longitude, degrees");
    distance->add_option("LAT2", o->lat2, "To latitude, degrees");
    distance->add_option("LON2", o->lon2, "To longitude, degrees");
    distance->add_option("--input", o->input,
                         "Read pairs LAT1 LON1 LAT2 LON2 from FILE, one per line (-: standard input; also "
                         "when no pair is given)");
    distance->add_flag("--json", o->json, "Print JSON (one object per line when reading lines)");
    distance->callback([o] {
        Positional given;
        // Only the values given are collected, in order. Giving LAT1 and LON1 alone yields two of
        // the four, which inputFile refuses.
        for (const auto& value : {o->lat1, o->lon1, o->lat2, o->lon2}) {
            if (value) given.values.push_back(*value);
        }
        given.input = o->input;
        const auto file = given.inputFile(4, "LAT1 LON1 LAT2 LON2");
        // The unit system and the angle unit, read once for all pairs.
        const auto units = UserSettings::units();
        const bool useMils = UserDefaults::checkDefaults(SettingsKey::useMils);
        struct Result {
            double metres, bearing;
            std::string bearingText;
            std::optional<std::string> text;
        };
        // One pair gives the metres, the initial bearing, the bearing text in degrees or mils, and
        // the distance text in the user's units.
        const auto measure = [&](double lat1, double lon1, double lat2, double lon2) {
            Result r;
            r.metres = CoordinateDistance::getDoubleDistanceFromLat(lat1, lon1, lat2, lon2);
            r.bearing = CoordinateDistance::getAngleFromLat(lat1, lon1, lat2, lon2);
            r.bearingText = CoordinateDistance::angleText(r.bearing, useMils);
            r.text = CoordinateDistance::distanceText(r.metres, units);
            return r;
        };
        const auto describe = [](const Result& r) {
            return json{{"meters", r.metres},
                        {"bearing", r.bearing},
                        {"bearingText", r.bearingText},
                        {"text", r.text ? json(*r.text) : json(nullptr)}};
        };

        if (!file) {
            // Finiteness is checked before the globe range because NaN passes the range test.
            requireFinite("LAT1", *o->lat1);
            requireFinite("LON1", *o->lon1);
            requireFinite("LAT2", *o->lat2);
            requireFinite("LON2", *o->lon2);
            requireOnGlobe(*o->lat1, *o->lon1, "from");
            requireOnGlobe(*o->lat2, *o->lon2, "to");
            const auto r = measure(*o->lat1, *o->lon1, *o->lat2, *o->lon2);
            // Three lines: metres to two decimals, the bearing text, then the distance text or an
            // empty line.
            print(o->json, describe(r),
                  fmt::format("{:.2f} m\n{}\n{}", r.metres, r.bearingText, r.text.value_or("")));
            return;
        }
        eachLine(*file, [&](std::string_view line, std::string& out) -> std::optional<std::string> {
            const auto v = numbersOf<4>(line);
            if (!v) return fmt::format("{} is not LAT1 LON1 LAT2 LON2 in degrees", quoted(line));
            // The message is prefixed with the end that is out of range.
            if (auto problem = offGlobe((*v)[0], (*v)[1])) return "from " + *problem;
            if (auto problem = offGlobe((*v)[2], (*v)[3])) return "to " + *problem;
            const auto r = measure((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
            // One line per pair: metres, bearing and distance text separated by tabs.
            out += o->json ? describe(r).dump()
                           : fmt::format("{:.2f} m\t{}\t{}", r.metres, r.bearingText, r.text.value_or(""));
            return std::nullopt;
        });
    });
}

void addDestination(CLI::App& geo) {
    struct Options {
        double latitude = 0, longitude = 0, bearing = 0, metres = 0;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* destination =
        geo.add_subcommand("destination", "The position at a distance and bearing from a start");
    destination->add_option("LAT", o->latitude, "Start latitude, degrees")->required();
    destination->add_option("LON", o->longitude, "Start longitude, degrees")->required();
    destination->add_option("BEARING", o->bearing, "Initial bearing, degrees from true north")->required();
    destination->add_option("METRES", o->metres, "Distance, metres")->required();
    destination->add_flag("--json", o->json, "Print JSON");
    destination->callback([o] {
        requireFinite("LAT", o->latitude);
        requireFinite("LON", o->longitude);
        requireFinite("BEARING", o->bearing);
        requireFinite("METRES", o->metres);
        // Only the start is checked. Any finite bearing and distance, including negative ones,
        // goes to the calculation.
        requireOnGlobe(o->latitude, o->longitude, "start");
        const auto end =
            ConvertCoordinates::findCoordinateFromAngle(o->bearing, o->metres, {o->latitude, o->longitude});
        print(o->json, {{"latitude", end.latitude}, {"longitude", end.longitude}},
              fmt::format("{:.8f}, {:.8f}", end.latitude, end.longitude));
    });
}

void addMeasure(CLI::App& geo) {
    struct Options {
        bool area = false, length = false, json = false;
        std::vector<std::string> points;
        std::optional<std::string> unit;
    };
    auto o = std::make_shared<Options>();
    auto* measure =
        geo.add_subcommand("measure", "Length of a path or area of a polygon, as the measuring tool");
    auto* area = measure->add_flag("--area", o->area, "Area of the polygon (at least 3 points)");
    auto* length = measure->add_flag("--length", o->length, "Length of the path (at least 2 points)");
    // CLI11 refuses both flags together. The callback refuses neither, since both false makes area
    // == length.
    area->excludes(length);
    measure->add_option("POINTS", o->points, "Points as LAT,LON")->required();
    measure->add_option("--unit", o->unit,
                        "ft, yd, mi, m, km or nm; for --area also acre or ha (square units otherwise; "
                        "default: the tool's last choice, this call only)");
    measure->add_flag("--json", o->json, "Print JSON");
    measure->callback([o] {
        if (o->area == o->length) throw CommandFailure{kExitUsage, "give one of --area or --length"};
        std::vector<GeoCoordinate> points;
        // Points are numbered from 1 in messages.
        for (std::size_t i = 0; i < o->points.size(); ++i)
            points.push_back(parsePoint(o->points[i], i + 1));

        MeasureTool tool;
        // The mode is set before the tool's selected unit segment is read. That segment indexes
        // the unit list of the same mode, giving the default unit.
        tool.setMode(o->area ? MeasureTool::Mode::area : MeasureTool::Mode::distance);
        const auto units =
            o->area ? std::vector<const char*>(MeasureTool::kAreaUnits.begin(), MeasureTool::kAreaUnits.end())
                    : std::vector<const char*>(MeasureTool::kDistanceUnits.begin(),
                                               MeasureTool::kDistanceUnits.end());
        std::string unit = units[static_cast<std::size_t>(tool.selectedUnitSegment())];
        if (o->unit) {
            // The unit must be one of the current mode's units, so "acre" is refused with
            // --length.
            if (std::find(units.begin(), units.end(), *o->unit) == units.end()) {
                throw CommandFailure{kExitUsage, fmt::format("--unit: \"{}\" is not a unit of the {} tool",
                                                             *o->unit, o->area ? "area" : "length")};
            }
            unit = *o->unit;
        }
        const double value =
            o->area ? MeasureTool::areaSquareMetres(points) : MeasureTool::lengthMetres(points);
        const auto text = o->area ? MeasureTool::areaText(value, unit) : MeasureTool::lengthText(value, unit);
        json out = {{"points", points.size()}, {"unit", unit}, {"text", text ? json(*text) : json(nullptr)}};
        // The key follows the mode: squareMeters for an area, meters for a length.
        out[o->area ? "squareMeters" : "meters"] = value;
        print(o->json, out, text.value_or(""));
    });
}

void addDeclination(CLI::App& geo) {
    struct Options {
        double trueHeading = 0, magneticHeading = 0;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* declination =
        geo.add_subcommand("declination", "Magnetic declination from a compass sample (east positive)");
    declination->add_option("TRUE", o->trueHeading, "True heading, degrees")->required();
    declination->add_option("MAGNETIC", o->magneticHeading, "Magnetic heading, degrees")->required();
    declination->add_flag("--json", o->json, "Print JSON");
    declination->callback([o] {
        requireFinite("TRUE", o->trueHeading);
        requireFinite("MAGNETIC", o->magneticHeading);
        const double value = CoordinateDistance::magneticDeclination(o->trueHeading, o->magneticHeading);
        // The sign gives the side, east for positive; exactly 0 prints "none".
        const char* side = value > 0 ? "east" : value < 0 ? "west" : "none";
        print(o->json,
              {{"trueHeading", o->trueHeading},
               {"magneticHeading", o->magneticHeading},
               {"declination", value},
               {"side", side}},
              fmt::format("{:g}° ({})", value, side));
    });
}

} // namespace

void addCoordsCommands(CLI::App& app, AppContext& context) {
    (void)context;
    auto* coords =
        app.add_subcommand("coords", "Coordinate texts, pasted positions, datums and the MGRS grid")
            ->require_subcommand(1);
    addShow(*coords);
    addParse(*coords);
    addDatums(*coords);
    addShift(*coords);
    addGrid(*coords);

    auto* geo = app.add_subcommand("geo", "Distances, bearings, destinations, measuring and declination")
                    ->require_subcommand(1);
    addDistance(*geo);
    addDestination(*geo);
    addMeasure(*geo);
    addDeclination(*geo);
}

} // namespace velmora::cli
