/*
 * Tests CoursePointData, the plain record for one course point, in its keyed archive form, its
 * JSON form and when written over a stored CoursePoint. The archive tests archive records built
 * from fullPoint, read the root back without any record class to inspect keys and class names,
 * then read it again as a CoursePointData and compare. The JSON tests cover a round trip and how
 * null, unknown keys and wrong types are handled. The store test saves, overwrites, reopens the
 * store and checks what persisted.
 */
#include "VelmoraKit/records/CoursePointData.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::at;

// The archive writes keys in this order, which is not alphabetical. The first archive case matches
// it exactly, and the JSON test matches it after sorting.
const std::vector<std::string> kKeysInOrder{
    "speed",     "distance",        "horizontalAccuracy", "trueHeading",
    "longitude", "magneticHeading", "latitude",           "verticalAccuracy",
    "date",      "course",          "headingAccuracy",    "averageSpeed",
    "altitude",  "timeElapsed",     "glideRatio",         "heartRate"};

// Every field is set. The negative altitude, the fractional-second date and the zero glideRatio
// show that sign, sub-second time and zero all survive a round trip.
CoursePointData fullPoint() {
    CoursePointData p;
    p.speed = 4.25;
    p.distance = 1200.0;
    p.horizontalAccuracy = 5.0;
    p.trueHeading = 91.0;
    p.longitude = 6.41;
    p.magneticHeading = 88.5;
    p.latitude = 45.06;
    p.verticalAccuracy = 3.0;
    p.date = at(0.125);
    p.course = 90.0;
    p.headingAccuracy = 10.0;
    p.averageSpeed = 4.0;
    p.altitude = -12.5;
    p.timeElapsed = 300.0;
    p.glideRatio = 0.0;
    p.heartRate = 131.0;
    return p;
}

// The keys of the archived record in archive order, read back without any record class.
std::vector<std::string> archivedKeys(const std::vector<std::uint8_t>& bytes, std::string* className) {
    // Allowing any class lets the archive be read back as a generic tree, with no record class
    // involved.
    auto root = KeyedUnarchiver::unarchivedObjectOfClasses(bytes, ClassSet::anyClass());
    EXPECT_TRUE(root) << root.error().describe();
    std::vector<std::string> keys;
    // On a failed read the expectation above has already recorded the failure, and an empty key
    // list is returned while className is left untouched.
    if (!root || !root->ifObject()) return keys;
    *className = root->className();
    for (const auto& field : root->ifObject()->fields)
        keys.push_back(field.key);
    return keys;
}

TEST(CoursePointData, ArchivesPresentFieldsInDeclarationOrderAndLeavesAbsentOnesOut) {
    CoursePointData noSpeedNoHeartRate = fullPoint();
    noSpeedNoHeartRate.speed.reset();
    noSpeedNoHeartRate.heartRate.reset();
    CoursePointData onlyDate;
    onlyDate.date = at(1);
    struct Case {
        const char* name;
        CoursePointData point;
        std::vector<std::string> keys;
    };
    // Dropping the first key ("speed") and the last key ("heartRate") gives the keys expected once
    // those two fields are reset.
    std::vector<std::string> partialKeys(kKeysInOrder.begin() + 1, kKeysInOrder.end() - 1);
    const Case cases[] = {
        {"every field", fullPoint(), kKeysInOrder},
        {"no speed, no heart rate", noSpeedNoHeartRate, partialKeys},
        {"only a date", onlyDate, {"date"}},
        {"nothing", CoursePointData{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = KeyedArchiver::archivedDataWithRootObject(c.point);
        ASSERT_TRUE(bytes);
        std::string className;
        EXPECT_EQ(archivedKeys(*bytes, &className), c.keys);
        // Even the empty record is archived under this class name.
        EXPECT_EQ(className, "VelmoraKit.CoursePointData");
        auto back = KeyedUnarchiver::unarchivedObjectOfClass<CoursePointData>(*bytes);
        ASSERT_TRUE(back) << back.error().describe();
        // The record read back must equal the original, absent fields included.
        EXPECT_EQ(*back, c.point);
    }
}

// No field may be stored inline. The date is archived as an NSDate object and every other field as
// an NSNumber object.
TEST(CoursePointData, ArchivesNumbersAsNumberObjectsAndTheDateAsADate) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(fullPoint());
    ASSERT_TRUE(bytes);
    auto root = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, ClassSet::anyClass());
    ASSERT_TRUE(root);
    for (const auto& field : root->ifObject()->fields) {
        SCOPED_TRACE(field.key);
        EXPECT_FALSE(field.inlineValue);
        EXPECT_EQ(field.value.className(), field.key == "date" ? "NSDate" : "NSNumber");
    }
}

TEST(CoursePointData, JsonUsesTheSameKeysAndReadsBackWhatItWrote) {
    const auto json = fullPoint().toJSON();
    std::vector<std::string> keys;
    // A default nlohmann object keeps its keys sorted, so items() yields them alphabetically,
    // hence the comparison with the sorted key list.
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    auto sorted = kKeysInOrder;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    // The date is written as a number of seconds since the reference date.
    EXPECT_DOUBLE_EQ(json.at("date").get<double>(), at(0.125).timeIntervalSinceReferenceDate());
    auto back = CoursePointData::fromJSON(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fullPoint());
    // A record with nothing set writes an empty object, not nulls.
    EXPECT_EQ(CoursePointData{}.toJSON().dump(), "{}");
}

// Null reads as absent and 0 reads as a present zero. Unknown keys are ignored. A string where a
// number or a date is expected, or an array root, fails the whole read.
TEST(CoursePointData, JsonReadingTakesNullAsAbsentAndRejectsWrongTypes) {
    struct Case {
        const char* json;
        bool ok;
        std::optional<double> speed;
        std::optional<double> heartRate;
    };
    const Case cases[] = {
        {R"({"speed": 2.5, "heartRate": 90})", true, 2.5, 90.0},
        {R"({"speed": null, "heartRate": 90})", true, std::nullopt, 90.0},
        {R"({"speed": 0})", true, 0.0, std::nullopt},
        {R"({"speed": 1, "cadence": "unknown keys are ignored"})", true, 1.0, std::nullopt},
        {R"({"speed": "fast"})", false, {}, {}},
        {R"({"date": "2024-01-31T10:00:00Z"})", false, {}, {}},
        {R"([1, 2])", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto point = CoursePointData::fromJSON(nlohmann::json::parse(c.json));
        ASSERT_EQ(point.ok(), c.ok);
        // Failed cases have no fields to check.
        if (!c.ok) continue;
        EXPECT_EQ(point->speed, c.speed);
        EXPECT_EQ(point->heartRate, c.heartRate);
    }
}

class CoursePointDataStoreTest : public ::testing::Test {
  protected:
    testing::StoreFixture store;
};

// The update leaves out speed and heart rate and moves the latitude. After writing it over the
// stored point, the store must hold those two values cleared, not kept from the earlier save, and
// the point must be linked to the track.
TEST_F(CoursePointDataStoreTest, WritingARecordOverAStoredPointClearsWhatTheRecordLacks) {
    auto track = store.main().insertNewObject<Track>();
    track->setUniqueID(makeUniqueID());
    auto point = store.main().insertNewObject<CoursePoint>();
    point->setValues(fullPoint().values());
    ASSERT_TRUE(store.main().save());

    CoursePointData update = fullPoint();
    update.speed.reset();
    update.heartRate.reset();
    update.latitude = 45.5;
    update.writeToCoursePoint(*point, track);
    ASSERT_TRUE(store.main().save());
    // The unique ID is taken before the reopen, so the later comparison does not rely on an object
    // from the closed container.
    const auto uniqueID = *track->uniqueID();
    // Reopening drops every context, so the fetch below reads what reached the file.
    store.reopen();

    auto points = store.main().fetch<CoursePoint>();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FALSE(points[0]->speed().has_value());
    EXPECT_FALSE(points[0]->heartRate().has_value());
    EXPECT_EQ(points[0]->latitude(), 45.5);
    ASSERT_NE(points[0]->track(), nullptr);
    EXPECT_EQ(points[0]->track()->uniqueID(), uniqueID);
    // Reading the stored point back as a record must give exactly the update.
    EXPECT_EQ(CoursePointData::fromCoursePoint(*points[0]), update);
}

} // namespace
} // namespace velmora
