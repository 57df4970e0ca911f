/*
 * Checks the structure of the shared managed object model rather than the behaviour of any object.
 * The tests cover the exact entity count, which entities lack a text uniqueID, and a table of
 * attribute types. They also check that declared inverse relationships point back by name, and
 * that every link column can be reached from the entity it points at, since deletion clears links
 * through those columns. The last checks cover how segments reach points through a hidden column,
 * and which relationships a track owns.
 */
#include "VelmoraKit/model/Entities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora {
namespace {

// Every test reads the same shared model instance, so lookups can be compared by pointer.
const ManagedObjectModel& model() { return ManagedObjectModel::shared(); }

TEST(EntityDescription, TheModelHoldsTheTwentyFourEntitiesAndOnlyThoseWithoutIdentityLackUniqueID) {
    // The count is exact, so adding or removing an entity changes this test.
    ASSERT_EQ(model().entities().size(), 24u);
    const std::set<std::string> withoutIdentity{"CoursePoint", "SpeedAltitudePoint", "ImportedTrack",
                                                "Picture"};
    for (const auto& entity : model().entities()) {
        SCOPED_TRACE(entity->name());
        const auto* uniqueID = entity->attributeNamed("uniqueID");
        // uniqueID is absent exactly for the four listed entities and present on all others.
        EXPECT_EQ(uniqueID == nullptr, withoutIdentity.count(entity->name()) == 1);
        if (uniqueID) {
            EXPECT_EQ(uniqueID->type, AttributeType::Text);
        }
        // Looking an entity up by its own name must return the same description object held in the
        // list.
        EXPECT_EQ(model().entityNamed(entity->name()), entity.get());
    }
    // Name lookup is exact and case-sensitive: text beyond a real name, or a lower-case "track",
    // matches no entity.
    EXPECT_EQ(model().entityNamed("Track; DROP TABLE Track"), nullptr);
    EXPECT_EQ(model().entityNamed("track"), nullptr);
}

TEST(EntityDescription, AttributeKindsFollowTheEntityTables) {
    struct Case {
        const char* entity;
        const char* attribute;
        AttributeType type;
    };
    const Case cases[] = {
        {"Track", "color", AttributeType::Colour},
        {"Track", "onMap", AttributeType::Boolean},
        {"Track", "calories", AttributeType::Double},
        {"Track", "favorite", AttributeType::Text},
        {"CurrentTrack", "extraTime", AttributeType::Double},
        {"CurrentTrack", "recovered", AttributeType::Boolean},
        {"TrackSegment", "position", AttributeType::Integer},
        {"CoursePoint", "heartRate", AttributeType::Double},
        {"CoursePoint", "date", AttributeType::Date},
        {"TrackPoint", "positionOnMap", AttributeType::Integer},
        {"TrackPoint", "isPreviousWaypoint", AttributeType::Boolean},
        {"Waypoint", "addToMapDate", AttributeType::Date},
        {"Waypoint", "alertRadius", AttributeType::Double},
        {"Picture", "thumbnail", AttributeType::Image},
        {"Overlay", "icon", AttributeType::Image},
        {"Overlay", "mapCenterCoordinateDistance", AttributeType::Double},
        {"CustomMap", "urlCode", AttributeType::Integer},
        {"CustomMap", "geometryFlipped", AttributeType::Boolean},
        {"MapLayer", "referenceName", AttributeType::Text},
        {"MapDownload", "downloadedTileCount", AttributeType::Integer},
        {"DrawingOverlay", "lineWidth", AttributeType::Integer},
        {"Friend", "currentTrackWidth", AttributeType::Double},
        {"TrackFolder", "calories", AttributeType::Double},
        {"OverlayFolder", "transparency", AttributeType::Double},
        {"WaypointGroup", "addedToiCloud", AttributeType::Boolean},
        {"Tag", "color", AttributeType::Colour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + "." + c.attribute);
        const auto* entity = model().entityNamed(c.entity);
        ASSERT_NE(entity, nullptr);
        const auto* attribute = entity->attributeNamed(c.attribute);
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(attribute->type, c.type);
    }
    // The point entities carry exactly the measured values and nothing else.
    EXPECT_EQ(model().entityNamed("CoursePoint")->attributes().size(), 16u);
    EXPECT_EQ(model().entityNamed("SpeedAltitudePoint")->attributes().size(), 3u);
}

TEST(EntityDescription, DeclaredInversesPointBackAndEveryLinkColumnIsReachableFromItsTarget) {
    for (const auto& entity : model().entities()) {
        for (const auto& r : entity->relationships()) {
            SCOPED_TRACE(entity->name() + "." + r.name);
            ASSERT_NE(r.destination, nullptr);
            // An empty inverseName means the relationship has no declared inverse, and only the
            // link-column check below applies.
            if (!r.inverseName.empty()) {
                const auto* inverse = r.destination->relationshipNamed(r.inverseName);
                ASSERT_NE(inverse, nullptr);
                EXPECT_EQ(inverse->destination, entity.get());
                EXPECT_EQ(inverse->inverseName, r.name);
            }
            // An InverseColumn relationship is stored as a column on its destination, named by
            // inverseColumn, whose destination must be this entity.
            if (r.storage == RelationshipDescription::Storage::InverseColumn) {
                const auto* column = r.destination->columnNamed(r.inverseColumn);
                ASSERT_NE(column, nullptr);
                EXPECT_EQ(column->destination, entity.get());
            }
        }
        // Deleting an object clears every link to it: each link column must be known to the
        // entity it points at.
        for (const auto& column : entity->columns()) {
            SCOPED_TRACE(entity->name() + " column " + column.name);
            bool reachable = false;
            // This is the reverse check: some relationship on the column's target must name this
            // column and lead back to this entity.
            for (const auto& r : column.destination->relationships())
                if (r.storage == RelationshipDescription::Storage::InverseColumn &&
                    r.inverseColumn == column.name && r.destination == entity.get())
                    reachable = true;
            EXPECT_TRUE(reachable);
        }
    }
}

TEST(EntityDescription, SegmentsReachTheirPointsWithoutAPointRelationshipBack) {
    const auto& segment = TrackSegment::entity();
    const auto* points = segment.relationshipNamed("coursePoints");
    ASSERT_NE(points, nullptr);
    // The segment-to-points link is to-many with no declared inverse, so points are reached only
    // from the segment side.
    EXPECT_TRUE(points->toMany);
    EXPECT_TRUE(points->inverseName.empty());
    EXPECT_EQ(CoursePoint::entity().relationshipNamed("trackSegment"), nullptr);
    // The trackSegment link on points survives only as a hidden column, which the reachability
    // check above still covers.
    EXPECT_TRUE(CoursePoint::entity().columnNamed("trackSegment")->hidden);
}

TEST(EntityDescription, TracksOwnTheirPointsAndTagsButNotTheirOverlays) {
    std::set<std::string> owned;
    // Only relationships flagged owned are collected; overlays must stay out of this set of five.
    for (const auto& r : Track::entity().relationships())
        if (r.owned) owned.insert(r.name);
    EXPECT_EQ(owned, (std::set<std::string>{"coursePoints", "speedAltitudePoints", "trackPoints",
                                            "trackSegments", "tags"}));
    std::set<std::string> owners;
    // Owners are identified by the column name on the point side, giving three owning kinds of
    // track.
    for (const auto* r : CoursePoint::entity().owningRelationships())
        owners.insert(r->inverseColumn);
    EXPECT_EQ(owners, (std::set<std::string>{"track", "currentTrack", "importedTrack"}));
}

} // namespace
} // namespace velmora
