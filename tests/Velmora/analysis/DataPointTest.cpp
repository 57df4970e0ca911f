/*
 * Tests the data points that feed the analysis code. Filtering by elapsed time keeps only points
 * strictly between the two ends, in the order given. A course point converts into a data point and
 * back, with a time shift applied to the date alone. A data point built from a speed-altitude
 * sample takes its date and speed from the sample and the rest from its course point.
 */
#include "Velmora/analysis/DataPoint.hpp"

#include "CoursePointFixtures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// Collects elapsed times in their input order, so each case checks both which points are kept and
// their order.
std::vector<double> elapsedOf(const std::vector<DataPoint>& points) {
    std::vector<double> out;
    for (const auto& p : points)
        out.push_back(p.timeElapsed);
    return out;
}

TEST(DataPoint, FilterKeepsPointsStrictlyBetweenStartAndEnd) {
    std::vector<DataPoint> points;
    for (double t : {5.0, 0.0, 10.0, 20.0, 15.0, 30.0}) {
        DataPoint p;
        p.timeElapsed = t;
        points.push_back(p);
    }
    struct Case {
        double start;
        double end;
        std::vector<double> kept;
    };
    // An empty interval, or one whose start lies after its end, keeps nothing.
    const std::vector<Case> cases = {
        {0, 30, {5, 10, 20, 15}}, // the ends themselves are not kept; order as given
        {-1, 31, {5, 0, 10, 20, 15, 30}},
        {10, 10, {}},
        {20, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
        EXPECT_EQ(elapsedOf(filterDataPoints(points, c.start, c.end)), c.kept);
    }
}

TEST(DataPoint, RoundTripThroughACoursePointWithATimeShift) {
    CoursePointValues cp = testing::pointAt(60, 250);
    cp.latitude = 47.1;
    cp.longitude = 8.2;
    cp.altitude = 420;
    cp.horizontalAccuracy = 5;
    cp.speed = 3.5;
    cp.averageSpeed = 3.1;
    const DataPoint d = DataPoint::initWithCoursePoint(cp);
    EXPECT_EQ(d.date, cp.date);
    EXPECT_EQ(d.timeElapsed, 60);
    EXPECT_EQ(d.distance, 250);
    EXPECT_EQ(d.altitude, 420);
    EXPECT_EQ(d.averageSpeed, 3.1);
    EXPECT_EQ(d.location.latitude, 47.1);
    EXPECT_EQ(d.location.speed, 3.5);
    // Absent optional fields become -1 in the location, and they come back as absent when the
    // point is turned into a course point again.
    EXPECT_EQ(d.location.verticalAccuracy, -1); // absent: invalid
    EXPECT_EQ(d.location.course, -1);

    // The -30 s shift moves only the date; elapsed time and distance keep the course point's
    // values.
    const CoursePointValues back = d.createCoursePoint(-30);
    EXPECT_EQ(back.date, cp.date->dateByAddingTimeInterval(-30));
    EXPECT_EQ(back.latitude, cp.latitude);
    EXPECT_EQ(back.altitude, cp.altitude);
    EXPECT_EQ(back.horizontalAccuracy, cp.horizontalAccuracy);
    EXPECT_FALSE(back.verticalAccuracy.has_value());
    EXPECT_FALSE(back.course.has_value());
    EXPECT_EQ(back.speed, cp.speed);
    EXPECT_EQ(back.averageSpeed, cp.averageSpeed);
    EXPECT_EQ(back.timeElapsed, cp.timeElapsed);
    EXPECT_EQ(back.distance, cp.distance);
}

TEST(DataPoint, FromASpeedAltitudeSampleWithItsCoursePoint) {
    CoursePointValues cp = testing::pointAt(60, 250);
    cp.latitude = 47.1;
    cp.altitude = 420;
    cp.averageSpeed = 3.1;
    SpeedAltitudePointValues sample;
    sample.date = cp.date->dateByAddingTimeInterval(2);
    sample.speed = 4.5;
    // The sample's speed lands in averageSpeed, replacing the course point's 3.1. The elapsed
    // time, distance and location come from the course point.
    const DataPoint d = DataPoint::initWithSpeedAltitudePoint(sample, cp);
    EXPECT_EQ(d.date, sample.date);
    EXPECT_EQ(d.altitude, 0); // the sample has no altitude
    EXPECT_EQ(d.averageSpeed, 4.5);
    EXPECT_EQ(d.timeElapsed, 60);
    EXPECT_EQ(d.distance, 250);
    EXPECT_EQ(d.location.latitude, 47.1);
}

} // namespace
} // namespace velmora
