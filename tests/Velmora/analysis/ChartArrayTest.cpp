/*
 * Tests the running statistics that a chart series keeps as values are appended: minimum, maximum,
 * sum and average, beside its value, time and date arrays. Both append methods must produce the
 * same statistics when a series uses only one of them. Only appendArrayWithDouble sets the
 * first-value flag, and that flag decides when the stored minimum is overwritten. Further tests
 * cover what resetArray clears and what it keeps, and show that the display object appends each
 * value together with its x value.
 */
#include "Velmora/analysis/ChartArray.hpp"
#include "Velmora/analysis/ChartDataDisplayObject.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(ChartArray, RunningMinimumMaximumSumAndAverage) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double min;
        double max;
        double sum;
        double avg;
    };
    // Worked case: 5, 3, 8 gives minimum 3, maximum 8, sum 16 and average 16/3 ≈ 5.333.
    const std::vector<Case> cases = {
        {"5, 3, 8", {5, 3, 8}, 3, 8, 16, 16.0 / 3},
        {"all zeros", {0, 0, 0}, 0, 0, 0, 0},
        {"negative values", {-2, -7, -1}, -7, -1, -10, -10.0 / 3},
        {"one value", {4}, 4, 4, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChartArray withDouble;
        ChartArray withNumber;
        for (double v : c.values) {
            withDouble.appendArrayWithDouble(v);
            withNumber.appendArray(v);
        }
        // Each case feeds both arrays the same values and holds them to the same expectations, so
        // the two append paths cannot drift apart.
        for (const ChartArray* a : {&withDouble, &withNumber}) {
            EXPECT_EQ(a->dataArray, c.values);
            EXPECT_DOUBLE_EQ(a->minValueOrZero(), c.min);
            EXPECT_DOUBLE_EQ(a->maxValueOrZero(), c.max);
            EXPECT_DOUBLE_EQ(a->sumValue, c.sum);
            EXPECT_DOUBLE_EQ(a->avgValue, c.avg);
        }
    }
}

TEST(ChartArray, FirstValueRuleDiffersBetweenTheTwoAppends) {
    ChartArray a;
    EXPECT_FALSE(a.minValue.has_value());
    EXPECT_DOUBLE_EQ(a.minValueOrZero(), 0);

    // appendArray does not mark a first value, so the next appendArrayWithDouble takes its
    // value as the minimum even though it is larger.
    a.appendArray(2);
    EXPECT_FALSE(a.firstNumberRecorded);
    a.appendArrayWithDouble(9);
    EXPECT_TRUE(a.firstNumberRecorded);
    EXPECT_DOUBLE_EQ(*a.minValue, 9);
    // Once the flag is set, later values are compared normally: 4 is below 9 and becomes the
    // minimum.
    a.appendArrayWithDouble(4);
    EXPECT_DOUBLE_EQ(*a.minValue, 4);
    // appendArray still lowers the minimum even though it never sets the flag.
    a.appendArray(1);
    EXPECT_DOUBLE_EQ(*a.minValue, 1);
    // The maximum stays 9, because 2, 4 and 1 are all smaller.
    EXPECT_DOUBLE_EQ(*a.maxValue, 9);
}

TEST(ChartArray, ResetForgetsValuesButKeepsTheAverage) {
    ChartArray a;
    a.appendArrayWithDouble(5);
    a.addTime(1);
    a.addDate(Date::fromTimeIntervalSince1970(1));
    a.resetArray();
    EXPECT_TRUE(a.dataArray.empty());
    EXPECT_TRUE(a.timeArray.empty());
    EXPECT_TRUE(a.dateArray.empty());
    EXPECT_FALSE(a.minValue.has_value());
    EXPECT_FALSE(a.maxValue.has_value());
    EXPECT_DOUBLE_EQ(a.sumValue, 0);
    EXPECT_FALSE(a.firstNumberRecorded);
    // resetArray leaves avgValue alone, so it still reads 5 even though the sum is back to 0.
    EXPECT_DOUBLE_EQ(a.avgValue, 5);
    a.appendArrayWithDouble(7);
    // With the flag cleared, the first value after a reset becomes the minimum again.
    EXPECT_DOUBLE_EQ(*a.minValue, 7);
}

TEST(ChartDataDisplayObject, AppendsValueAndTimeTogether) {
    ChartDataDisplayObject series;
    series.appendArrayWithDouble(5, 10);
    series.appendArrayWithNumber(3, std::nullopt); // an absent x is stored as 0
    series.appendArrayWithDouble(8, 30);
    EXPECT_EQ(series.chartArray.dataArray, (std::vector<double>{5, 3, 8}));
    EXPECT_EQ(series.chartArray.timeArray, (std::vector<double>{10, 0, 30}));
    // The minimum is 3, the middle value, whatever x value came with it.
    EXPECT_DOUBLE_EQ(*series.chartArray.minValue, 3);
}

} // namespace
} // namespace velmora
