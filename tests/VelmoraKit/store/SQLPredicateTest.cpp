// A predicate must select the same objects whether the store answers it in SQL (saved objects)
// or the context evaluates it in memory (unsaved changes). Each case runs both ways over one set
// of waypoints with absent values, mixed case and links.

#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

using Op = Predicate::Operator;

// Fixture with two groups and six waypoints; only "Huts" is marked as added to iCloud, so links
// through a group can match on a boolean as well as a name.
class SQLPredicateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ASSERT_TRUE in SetUp stops this test before any case runs, so no case reads a store that
        // failed to open.
        ASSERT_TRUE(container.loadPersistentStores());
        auto& context = *container.viewContext();
        auto shown = context.insertNewObject<WaypointGroup>();
        shown->setName(std::string("Huts"));
        shown->setAddedToiCloud(true);
        auto other = context.insertNewObject<WaypointGroup>();
        other->setName(std::string("Peaks"));
        // Each optional field left empty leaves that attribute absent rather than zero, false or
        // empty.
        struct Row {
            const char* name;
            std::optional<double> altitude;
            std::optional<std::int64_t> position;
            std::optional<bool> onMap;
            std::shared_ptr<WaypointGroup> group;
            std::optional<double> seconds;
        };
        // The rows give one edge each: "beta" has no altitude or onMap value and no date, "" is an
        // empty but present name, two rows have no group, and "BETA" differs from "beta" only by
        // case.
        const Row rows[] = {
            {"alpha", 100.0, 1, true, shown, 10},
            {"Alpine hut", 2500.5, 2, false, shown, 20},
            {"beta", std::nullopt, 10, std::nullopt, other, std::nullopt},
            {"", 0.0, std::nullopt, true, nullptr, 30},
            {"BETA", -20.0, 3, false, nullptr, 40},
        };
        for (const auto& row : rows) {
            auto w = context.insertNewObject<Waypoint>();
            w->setName(std::string(row.name));
            w->setAltitude(row.altitude);
            w->setPosition(row.position);
            w->setOnMap(row.onMap);
            w->setGroup(row.group);
            if (row.seconds) w->setDate(Date::fromTimeIntervalSince1970(*row.seconds));
            waypoints.push_back(w);
        }
        // The sixth waypoint has no name (reported as "nil") and altitude 5.0, so it sits exactly
        // on the bound of the "ordering excludes nil" case.
        auto nameless = context.insertNewObject<Waypoint>();
        nameless->setAltitude(5.0);
        waypoints.push_back(nameless);
        // Set last because the "related object" case compares each waypoint's group with this
        // pointer.
        group = shown;
    }
    // Quotes a present name, so an empty name shows as '' and stays distinct from an absent one
    // shown as nil.
    static std::string nameOf(const ManagedObject& w) {
        const Value name = w.valueForKey("name");
        return name.ifString() ? "'" + *name.ifString() + "'" : "nil";
    }
    // Evaluates the predicate directly on the objects made in SetUp, never through a fetch.
    std::set<std::string> inMemory(const Predicate& p) {
        std::set<std::string> names;
        for (const auto& w : waypoints)
            if (p.evaluate(*w)) names.insert(nameOf(*w));
        return names;
    }
    // Goes through the context's fetch, so before the save it must cover the unsaved waypoints and
    // after it the stored rows.
    std::set<std::string> inStore(const Predicate& p) {
        std::set<std::string> names;
        for (const auto& w : container.viewContext()->fetch(FetchRequest(Waypoint::entity(), p)))
            names.insert(nameOf(*w));
        return names;
    }

    // Declared before container: members initialize in order, and the container's path is built
    // from home.
    testing::ManualTime time;
    testing::TempHome home;
    PersistentContainer container{"Velmora", home.home().library() / "Velmora.sqlite", RunLoop::main()};
    std::vector<std::shared_ptr<Waypoint>> waypoints;
    std::shared_ptr<WaypointGroup> group;
};

TEST_F(SQLPredicateTest, StoreAndMemoryAgreeOnEveryKindOfComparison) {
    // The "date range" case runs from 15 to 20 + 10 = 30 and includes both ends: Alpine hut (20)
    // and '' (30) match, while alpha (10) and BETA (40) fall outside.
    const Date d20 = Date::fromTimeIntervalSince1970(20);
    struct Case {
        const char* name;
        Predicate predicate;
        std::set<std::string> expected;
    };
    // Worked examples: positions are 1, 2, 10, absent, 3 and absent, so ">= 2.5" keeps beta (10)
    // and BETA (3). The "not over nil" case keeps beta and nameless, which have no altitude or
    // none above 50. In contrast, the notEqual on "group.name" drops the three waypoints that have
    // no group.
    const std::vector<Case> cases = {
        {"equal text", Predicate::equal("name", Value("beta")), {"'beta'"}},
        {"equal text ignoring case",
         Predicate::compare("name", Op::Equal, Value("beta"), true),
         {"'beta'", "'BETA'"}},
        {"empty text is a value", Predicate::equal("name", Value("")), {"''"}},
        {"nil name", Predicate::isNil("name"), {"nil"}},
        {"not equal includes nil",
         Predicate::notEqual("name", Value("alpha")),
         {"'Alpine hut'", "'beta'", "''", "'BETA'", "nil"}},
        {"numbers by value",
         Predicate::compare("altitude", Op::Greater, Value(50)),
         {"'alpha'", "'Alpine hut'"}},
        {"zero is not nil", Predicate::equal("altitude", Value(0.0)), {"''"}},
        {"ordering excludes nil",
         Predicate::compare("altitude", Op::LessOrEqual, Value(5.0)),
         {"''", "'BETA'", "nil"}},
        {"integer against double",
         Predicate::compare("position", Op::GreaterOrEqual, Value(2.5)),
         {"'beta'", "'BETA'"}},
        {"boolean", Predicate::equal("onMap", Value(true)), {"'alpha'", "''"}},
        {"boolean false is not nil", Predicate::equal("onMap", Value(false)), {"'Alpine hut'", "'BETA'"}},
        {"date range",
         Predicate::between("date", Value(Date::fromTimeIntervalSince1970(15)),
                            Value(d20.dateByAddingTimeInterval(10))),
         {"'Alpine hut'", "''"}},
        {"contains ignoring case", Predicate::contains("name", "ALP"), {"'alpha'", "'Alpine hut'"}},
        {"contains by case", Predicate::contains("name", "ALP", false), {}},
        {"begins with", Predicate::compare("name", Op::BeginsWith, Value("be")), {"'beta'"}},
        {"in a list", Predicate::in("position", {Value(1), Value(3), Value(99)}), {"'alpha'", "'BETA'"}},
        {"empty list", Predicate::in("position", {}), {}},
        {"and",
         Predicate::equal("onMap", Value(false)) && Predicate::compare("altitude", Op::Less, Value(0)),
         {"'BETA'"}},
        {"or", Predicate::isNil("altitude") || Predicate::equal("position", Value(1)), {"'alpha'", "'beta'"}},
        {"not over nil",
         !Predicate::compare("altitude", Op::Greater, Value(50)),
         {"'beta'", "''", "'BETA'", "nil"}},
        {"related object", Predicate::equal("group", group.get()), {"'alpha'", "'Alpine hut'"}},
        {"no related object",
         Predicate::equal("group", static_cast<const ManagedObject*>(nullptr)),
         {"''", "'BETA'", "nil"}},
        {"through a link", Predicate::equal("group.name", Value("Peaks")), {"'beta'"}},
        {"through a link, missing link matches nothing",
         Predicate::notEqual("group.name", Value("Peaks")),
         {"'alpha'", "'Alpine hut'"}},
        {"through a link to a boolean",
         Predicate::equal("group.addedToiCloud", Value(true)),
         {"'alpha'", "'Alpine hut'"}},
    };
    // In memory while unsaved, then from the store once saved.
    for (const auto& c : cases) {
        // The predicate's own description goes into every failure message, so a mismatch names
        // both the case and the predicate it was built from.
        SCOPED_TRACE(std::string(c.name) + ": " + c.predicate.description());
        EXPECT_EQ(inMemory(c.predicate), c.expected);
        EXPECT_EQ(inStore(c.predicate), c.expected) << "unsaved";
    }
    // The same cases run a second time after the save, now answered from the file.
    ASSERT_TRUE(container.viewContext()->save());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.predicate.description());
        EXPECT_EQ(inStore(c.predicate), c.expected) << "saved";
        // Checks that count agrees with the number of fetched objects, so it must apply the same
        // predicate.
        EXPECT_EQ(container.viewContext()->count(FetchRequest(Waypoint::entity(), c.predicate)),
                  static_cast<std::int64_t>(c.expected.size()));
    }
}

// Each predicate names a key or compares with a value that Waypoint's schema does not allow: a key
// with SQL text in it, an unknown key behind a link, a to-many link, and mismatched operand kinds.
TEST_F(SQLPredicateTest, KeysOutsideTheSchemaAreRefusedBeforeAnyQuery) {
    const Predicate cases[] = {
        Predicate::equal("name\" OR 1=1 --", Value("x")),
        Predicate::equal("group.nosuch", Value(1)),
        Predicate::equal("tags", Value(1)),            // to-many
        Predicate::equal("name", group.get()),         // an attribute compared with an object
        Predicate::equal("group", Value("Huts")),      // a link compared with a value
        Predicate::equal("group", waypoints[0].get()), // an object of the wrong entity
    };
    for (const auto& p : cases) {
        SCOPED_TRACE(p.description());
        // Validation alone must reject the predicate, and a fetch using it must then fail instead
        // of returning rows.
        EXPECT_FALSE(p.validate(Waypoint::entity()));
        EXPECT_FALSE(container.viewContext()->executeFetchRequest(FetchRequest(Waypoint::entity(), p)));
    }
}

} // namespace
} // namespace velmora
