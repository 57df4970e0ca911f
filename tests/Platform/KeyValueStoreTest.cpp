#include "Platform/KeyValueStore.hpp"
#include "Platform/NotificationCenter.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(KeyValueStore, EveryValueKindSurvivesAReopenWithItsType) {
    testing::TempHome home;
    const auto file = home.home().preferences() / "domain.plist";
    const Value::Dictionary values = {
        {"integer", Value(-42)},
        {"big", Value(9007199254740993LL)},
        {"double", Value(10.0)},
        {"bool", Value(true)},
        {"string", Value("Zürich ⛰")},
        {"date", Value(Date::fromTimeIntervalSince1970(1709209815.25))},
        {"data", Value(Value::Data{0, 1, 2, 255})},
        {"array", Value(Value::Array{Value(1), Value("two"), Value(3.5)})},
        {"dictionary", Value(Value::Dictionary{{"nested", Value(Value::Dictionary{{"x", Value(1)}})}})},
    };
    {
        auto store = KeyValueStore::open(file);
        for (const auto& [key, value] : values)
            store->setObject(key, value);
    }
    auto reopened = KeyValueStore::open(file);
    EXPECT_EQ(reopened->dictionaryRepresentation(), values);
    EXPECT_EQ(reopened->integerForKey("double"), 10);
    EXPECT_EQ(reopened->doubleForKey("integer"), -42.0);
    EXPECT_FALSE(reopened->stringForKey("integer").has_value());
    EXPECT_FALSE(reopened->boolForKey("string"));
}

TEST(KeyValueStore, ABatchWritesOnceWhenItCloses) {
    testing::TempHome home;
    const auto file = home.home().preferences() / "batch.plist";
    auto store = KeyValueStore::open(file);
    {
        KeyValueBatch batch(*store);
        store->setInteger("a", 1);
        store->setInteger("b", 2);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_EQ(KeyValueStore::open(file)->integerForKey("b"), 2);
}

TEST(NotificationCenter, DeliversByNameUntilTheTokenGoes) {
    auto center = NotificationCenter::create();
    std::vector<std::string> seen;
    {
        auto token = center->addObserver("coreDataManagerDatabaseReplacedNotification",
                                         [&](const Notification& n) { seen.push_back(n.name); });
        center->post("coreDataManagerDatabaseReplacedNotification");
        center->post("ThemeDidChangeNotification");
    }
    center->post("coreDataManagerDatabaseReplacedNotification");
    EXPECT_EQ(seen, (std::vector<std::string>{"coreDataManagerDatabaseReplacedNotification"}));
}

} // namespace
} // namespace velmora
