/*
 * SamplePoint and SampleRecord each pair encodeWithCoder with initWithCoder, which write and read
 * the same keys with matching typed calls, so archives written here and fixtures decode field by
 * field. SampleRecord holds one of each kind of stored value and nests SamplePoint through a set,
 * so one record covers every typed read, and defaulted equality lets the tests compare whole
 * decoded values.
 */
#pragma once

// Record classes of the shape the track archive's records have, used by the archive tests and
// by the archive fuzzer. "SampleRecord" holds one key of every kind a record can hold; its
// fields and keys match tests/data/archive-all-kinds.bin.

#include "VelmoraKit/archive/ColorToDataTransformer.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

using Bytes = std::vector<std::uint8_t>;

struct SamplePoint {
    static constexpr std::string_view kArchiveClassName = "SamplePoint";

    // Every field is optional, so a key that is missing or null decodes as absent rather than as
    // zero.
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> speed;
    std::optional<Date> date;

    void encodeWithCoder(KeyedArchiver& coder) const {
        coder.encodeNumber("latitude", latitude);
        coder.encodeNumber("longitude", longitude);
        coder.encodeNumber("speed", speed);
        coder.encodeDate("date", date);
    }
    // The four keys are read one by one; any that are missing stay absent, as with the points in
    // the tests that store only a latitude.
    static std::optional<SamplePoint> initWithCoder(KeyedUnarchiver& coder) {
        SamplePoint point;
        point.latitude = coder.decodeNumber("latitude");
        point.longitude = coder.decodeNumber("longitude");
        point.speed = coder.decodeNumber("speed");
        point.date = coder.decodeDate("date");
        return point;
    }
    friend bool operator==(const SamplePoint&, const SamplePoint&) = default;
};

struct SampleRecord {
    static constexpr std::string_view kArchiveClassName = "SampleRecord";

    // Primitives, stored inline.
    std::int64_t count = 0;
    double ratio = 0.0;
    bool flag = false;
    // Objects, absent when not set.
    std::optional<double> speed;
    std::optional<std::int64_t> position;
    std::optional<bool> isWaypoint;
    std::optional<std::int64_t> bigNumber;
    std::optional<std::string> name;
    std::optional<std::string> notes;
    std::optional<Date> date;
    std::optional<Bytes> image;
    std::optional<Bytes> buffer; // written as NSMutableData
    std::optional<ArchiveValue> tags;
    std::optional<std::vector<SamplePoint>> points;
    std::optional<ArchiveValue> info;
    std::optional<Color> color;
    std::optional<Bytes> colorData;  // a colour archived on its own, stored as data
    std::optional<std::string> sign; // under the key "$sign"
    std::optional<std::string> nothing;

    void encodeWithCoder(KeyedArchiver& coder) const {
        coder.encodeInteger("count", count);
        coder.encodeDouble("ratio", ratio);
        coder.encodeBool("flag", flag);
        coder.encodeNumber("speed", speed);
        coder.encodeIntegerNumber("position", position);
        coder.encodeBoolNumber("isWaypoint", isWaypoint);
        coder.encodeIntegerNumber("bigNumber", bigNumber);
        coder.encodeString("name", name);
        coder.encodeString("notes", notes);
        coder.encodeDate("date", date);
        coder.encodeData("image", image);
        // Stored as mutable data so that its class is NSMutableData, yet it is read back below
        // with the plain decodeData.
        if (buffer) coder.encodeObject("buffer", ArchiveValue::data(*buffer, true));
        // These three are written only when set, so an unset one leaves no key at all.
        if (tags) coder.encodeObject("tags", *tags);
        if (points) coder.encodeSetOfObjects("points", *points);
        if (info) coder.encodeObject("info", *info);
        coder.encodeObject("color", color);
        coder.encodeData("colorData", colorData);
        coder.encodeString("$sign", sign);
        coder.encodeString("nothing", nothing);
    }

    // The typed reads look keys up by name, so their order need not follow the write order; a
    // class the key does not accept fails the whole unarchive.
    static std::optional<SampleRecord> initWithCoder(KeyedUnarchiver& coder) {
        using namespace ArchiveClass;
        SampleRecord r;
        r.count = coder.decodeInteger("count");
        r.ratio = coder.decodeDouble("ratio");
        r.flag = coder.decodeBool("flag");
        r.speed = coder.decodeNumber("speed");
        r.position = coder.decodeIntegerNumber("position");
        r.isWaypoint = coder.decodeBoolNumber("isWaypoint");
        r.bigNumber = coder.decodeIntegerNumber("bigNumber");
        r.name = coder.decodeString("name");
        r.notes = coder.decodeString("notes");
        r.date = coder.decodeDate("date");
        r.image = coder.decodeData("image");
        r.buffer = coder.decodeData("buffer");
        // The array may hold only arrays and strings; a number member fails the read.
        r.tags = coder.decodeObjectOfClasses("tags", {kNSArray, kNSString});
        // NSNumber and NSDate are accepted as members beside SamplePoint, but only SamplePoint
        // members end up in the vector.
        r.points = coder.decodeSetOfObjectsOfClass<SamplePoint>("points", {kNSNumber, kNSDate});
        // A dictionary of string keys with string or number values; a date value is rejected.
        r.info = coder.decodeObjectOfClasses("info", {kNSDictionary, kNSString, kNSNumber});
        // Accepts only a stored UIColor under this key.
        r.color = coder.decodeObjectOfClass<Color>("color");
        r.colorData = coder.decodeData("colorData");
        r.sign = coder.decodeString("$sign");
        r.nothing = coder.decodeString("nothing");
        return r;
    }
    friend bool operator==(const SampleRecord&, const SampleRecord&) = default;
};

} // namespace velmora::testing
