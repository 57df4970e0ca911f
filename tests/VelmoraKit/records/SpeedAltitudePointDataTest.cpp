/*
 * Tests SpeedAltitudePointData: its archive and JSON forms leave absent fields out and read back
 * equal, a wrong JSON type is refused, and writing it over a stored sample replaces every value,
 * clearing absent ones, and links the track.
 */
#include "VelmoraKit/records/SpeedAltitudePointData.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using testing::at;

TEST(SpeedAltitudePointData, ArchiveAndJsonKeepAbsentFieldsAbsent) {
    struct Case {
        const char* name;
        SpeedAltitudePointData point;
        std::vector<std::string> archiveKeys;
        const char* json;
    };
    // JSON carries the date as seconds since the reference date. The expected text is built with
    // the same JSON library so that the number is formatted exactly as dump writes it.
    const double reference = at(2).timeIntervalSinceReferenceDate();
    const std::string dateText = nlohmann::json(reference).dump();
    // JSON keys come out alphabetically (altitude, date, speed) because the default nlohmann
    // object is sorted, while the archive keeps speed, date, altitude.
    const std::string fullJson = R"({"altitude":-3.5,"date":)" + dateText + R"(,"speed":1.5})";
    // A zero speed is present and is written as 0.0; only the altitude is absent here.
    const std::string noAltitudeJson = R"({"date":)" + dateText + R"(,"speed":0.0})";
    const Case cases[] = {
        {"every field", {1.5, at(2), -3.5}, {"speed", "date", "altitude"}, fullJson.c_str()},
        {"no altitude", {0.0, at(2), std::nullopt}, {"speed", "date"}, noAltitudeJson.c_str()},
        {"nothing", {}, {}, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = KeyedArchiver::archivedDataWithRootObject(c.point);
        ASSERT_TRUE(bytes);
        auto plain = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, ClassSet::anyClass());
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->className(), "VelmoraKit.SpeedAltitudePointData");
        std::vector<std::string> keys;
        for (const auto& field : plain->ifObject()->fields)
            keys.push_back(field.key);
        EXPECT_EQ(keys, c.archiveKeys);
        auto back = KeyedUnarchiver::unarchivedObjectOfClass<SpeedAltitudePointData>(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.point);

        EXPECT_EQ(c.point.toJSON().dump(), c.json);
        auto fromJson = SpeedAltitudePointData::fromJSON(nlohmann::json::parse(c.json));
        ASSERT_TRUE(fromJson);
        EXPECT_EQ(*fromJson, c.point);
    }
    // A boolean for altitude is refused, not read as a number.
    EXPECT_FALSE(SpeedAltitudePointData::fromJSON(nlohmann::json::parse(R"({"altitude": true})")));
}

TEST(SpeedAltitudePointData, WritingOverAStoredSampleClearsAbsentValuesAndSetsTheTrack) {
    testing::StoreFixture store;
    auto track = store.main().insertNewObject<Track>();
    auto sample = store.main().insertNewObject<SpeedAltitudePoint>();
    // The stored sample starts with a speed and an altitude, so the record below must clear the
    // speed and replace the rest.
    sample->setValues({{}, at(1), 3.0, 250.0});
    ASSERT_TRUE(store.main().save());

    // The record has no speed, so the write must clear the stored speed of 3.0 instead of keeping
    // it.
    SpeedAltitudePointData{std::nullopt, at(2), 260.0}.writeToSpeedAltitudePoint(*sample, track);
    ASSERT_TRUE(store.main().save());
    // The checks run on a reopened store, so they see what reached the file.
    store.reopen();
    auto samples = store.main().fetch<SpeedAltitudePoint>();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(SpeedAltitudePointData::fromSpeedAltitudePoint(*samples[0]),
              (SpeedAltitudePointData{std::nullopt, at(2), 260.0}));
    EXPECT_NE(samples[0]->track(), nullptr);
}

} // namespace
} // namespace velmora
