/*
 * Checks how the data records map to JSON. Optional members left unset are omitted when encoding.
 * {"$oid"} and {"$date"} wrappers decode to their inner text, and object-id text is validated.
 * Every record type survives a decode and re-encode. decodeJson reports mistyped or malformed
 * input as an empty result with an error message.
 */
#include "VelmoraData/FriendsJsonResponse.hpp"
#include "VelmoraData/JsonResponse.hpp"
#include "VelmoraData/JsonTrackResponse.hpp"
#include "VelmoraData/JsonTracks.hpp"
#include "VelmoraData/JsonWaypoint.hpp"
#include "VelmoraData/LocationsJsonResponse.hpp"
#include "VelmoraData/RequestParameters.hpp"

#include <gtest/gtest.h>

namespace velmora::data {
namespace {

using nlohmann::json;

// Only members that were set appear in the body, so each parameter set carries just the keys its
// request uses.
TEST(JsonRecordsTest, AbsentMembersAreLeftOutOfTheBody) {
    RequestParameters signIn;
    signIn.email = "a@example.org";
    signIn.password = "secret";
    // Comparing parsed JSON values instead of dumped strings makes this check independent of key
    // order.
    EXPECT_EQ(json(signIn), json::parse(R"({"email":"a@example.org","password":"secret"})"));

    RequestParameters rename;
    rename.username = "New";
    // Renaming writes its key in lower case, distinct from sign-up's "userName".
    EXPECT_EQ(json(rename).dump(), R"({"username":"New"})");
    // A default-constructed parameter set encodes to an empty object, not to null.
    EXPECT_EQ(json(RequestParameters{}).dump(), "{}");
}

TEST(JsonRecordsTest, ObjectIdAndDateObjectsDecodeToTheirText) {
    // The wrapped id and date objects are unwrapped into plain strings, including the ones nested
    // inside friendData.
    const auto entry =
        json::parse(
            R"({"_id":{"$oid":"0123456789abcdef01234567"},"friendID":{"$oid":"aaaaaaaaaaaaaaaaaaaaaaaa"},
        "date":{"$date":"2024-05-01T10:00:00+0000"},"friendData":{"userName":"B","isTracking":true,"locationCount":3,
        "stopRecordingDate":{"$date":"2024-05-01T11:00:00+0000"}}})")
            .get<FriendJsonResponse>();
    EXPECT_EQ(entry._id->oid, "0123456789abcdef01234567");
    EXPECT_EQ(entry.date->date, "2024-05-01T10:00:00+0000");
    EXPECT_EQ(entry.friendData->stopRecordingDate->date, "2024-05-01T11:00:00+0000");
    EXPECT_EQ(entry.friendData->locationCount, 3);
    // userID is absent from the input, so it stays an empty optional instead of defaulting to some
    // text.
    EXPECT_FALSE(entry.userID.has_value());
    // Encoding goes the other way and wraps the id text back into a {"$oid": ...} object.
    EXPECT_EQ(json(ObjectID{"0123456789abcdef01234567"}).dump(), R"({"$oid":"0123456789abcdef01234567"})");
}

// Only exactly 24 hex digits of either case pass. Text one character short or long fails, and so
// does text of the right length with a non-hex character.
TEST(JsonRecordsTest, ObjectIdValidity) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"0123456789abcdef01234567", true},
                 {"0123456789ABCDEF01234567", true},
                 {"0123456789abcdef0123456", false},
                 {"0123456789abcdef012345678", false},
                 {"0123456789abcdef0123456g", false},
                 {"' OR 1=1 --             ", false},
                 {"", false}};
    for (const auto& c : cases) {
        // SCOPED_TRACE tags any failure with the case's text, so the report shows which input went
        // wrong.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ObjectID::isValid(c.text), c.valid);
    }
}

// Every record survives encode -> decode -> encode unchanged, nested lists and objects included.
TEST(JsonRecordsTest, RecordsRoundTrip) {
    // Each case pairs an input document with a lambda that decodes it into one record type and
    // re-encodes it. This lets one loop cover record types that share no base.
    const std::vector<std::pair<const char*, std::function<std::string(const json&)>>> cases = {
        {R"({"status":"success","message":"Received tracks","token":"t","json":"{}","email":"a@b.c","name":"A",
            "imageString":"iVBO","userId":"u","verified":true,"userVersion":"3","moreComing":false,"syncMarker":"12",
            "accountEmail":"x@y.z","accountsInUse":2})",
         [](const json& j) { return json(j.get<JsonResponse>()).dump(); }},
        {R"({"friendRequests":[{"friendID":{"$oid":"aaaaaaaaaaaaaaaaaaaaaaaa"},"friendEmail":"b@c.d","blocked":false,
            "date":{"$date":"2024-05-01T10:00:00+0000"},"friendName":"B","friendData":{"userName":"B","imageString":"x"}}]})",
         [](const json& j) { return json(j.get<FriendRequestsJsonResponse>()).dump(); }},
        {R"({"locations":[{"_id":{"$oid":"aaaaaaaaaaaaaaaaaaaaaaaa"},"latitude":51.5,"longitude":-0.25,"speed":1.5,
            "date":{"$date":"2024-05-01T10:00:00+0000"},"index":4,"trackUniqueID":"T"}],"currentTrackId":"T",
            "moreComing":true,"syncMarker":"7"})",
         [](const json& j) { return json(j.get<LocationsJsonResponse>()).dump(); }},
        {R"({"tracks":[{"name":"Walk","uniqueID":"U","readVisibility":1,"color":{"red":1,"green":0.5,"blue":0,"alpha":1},
            "coursePoints":[{"latitude":1,"longitude":2,"date":"2024-05-01T10:00:00+0000"}],
            "trackPoints":[{"name":"P","position":2,"color":{"red":0.25}}]}]})",
         [](const json& j) { return json(j.get<JsonTracks>()).dump(); }},
        {R"({"_id":{"$oid":"aaaaaaaaaaaaaaaaaaaaaaaa"},"userData":{"userName":"A"},"readVisibility":2,"trackType":"loop",
            "difficultyLevel":"easy","season":"fall","trackPoints":[],"coursePoints":[{"trackID":{"$oid":"aaaaaaaaaaaaaaaaaaaaaaaa"},
            "altitude":12.5,"date":{"$date":"2024-05-01T10:00:00+0000"}}]})",
         [](const json& j) { return json(j.get<JsonTrackResponse>()).dump(); }},
        {R"({"uniqueIDs":["A","B"],"objectIDs":["aaaaaaaaaaaaaaaaaaaaaaaa"]})",
         [](const json& j) { return json(j.get<DeleteUniqueIDs>()).dump(); }},
        {R"({"waypoints":[{"_id":{"$oid":"aaaaaaaaaaaaaaaaaaaaaaaa"},"name":"Hut","latitude":46.5,"redColor":0.5,
            "date":{"$date":"2024-05-01T10:00:00+0000"}}]})",
         [](const json& j) { return json(j.get<WaypointsJsonResponse>()).dump(); }},
        {R"({"waypoints":[{"name":"Hut","type":"Shelter","date":"2024-05-01T10:00:00+0000"}]})",
         [](const json& j) { return json(j.get<JsonWaypoints>()).dump(); }},
        {R"({"message":"friendAdded","userID":"aaaaaaaaaaaaaaaaaaaaaaaa","friendID":"bbbbbbbbbbbbbbbbbbbbbbbb"})",
         [](const json& j) { return json(j.get<PushMessage>()).dump(); }},
    };
    for (const auto& [text, roundTrip] : cases) {
        SCOPED_TRACE(text);
        const json original = json::parse(text);
        // Parsed values are compared, so key order may change, but any member that is dropped,
        // renamed or altered on the way through fails the case.
        EXPECT_EQ(json::parse(roundTrip(original)), original);
    }
}

TEST(JsonRecordsTest, WrongKindsAreDecodingErrorsNotCrashes) {
    // The cases cover a number where text belongs, text where a bool belongs, a top-level array, a
    // top-level string, truncated JSON and empty input.
    const char* cases[] = {R"({"email":5})",    R"({"isTransmittingLocation":"yes"})",
                           R"([1,2])",          R"("text")",
                           R"({"email":"a", )", ""};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::string error;
        // Each case must give no value and fill the error string, so a caller always learns why
        // decoding failed.
        EXPECT_FALSE(decodeJson<RequestParameters>(text, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
    // Unknown keys are ignored, so newer servers can add members.
    EXPECT_TRUE(decodeJson<RequestParameters>(R"({"email":"a","future":[1]})").has_value());
}

} // namespace
} // namespace velmora::data
