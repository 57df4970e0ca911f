/*
 * Tests how CustomMap and MapLayer cut a tile URL template into pieces at its braces, and how that
 * cut updates the server index kind and its number. Each test inserts objects into the view
 * context of a persistent container kept under a temporary home directory. The fixture loads the
 * stores before each test. Cases first set a stored kind and then a URL, so the expected kind
 * shows whether the cut replaced the stored value or kept it.
 */
#include "VelmoraKit/model/CustomMap.hpp"
#include "VelmoraKit/model/MapLayer.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class CustomMapTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(container.loadPersistentStores()); }
    testing::ManualTime time;
    testing::TempHome home;
    // Members are built in declaration order, so home exists before this path is taken from it.
    PersistentContainer container{"Velmora", home.home().library() / "Velmora.sqlite", RunLoop::main()};
    ManagedObjectContext& context() { return *container.viewContext(); }
};

TEST_F(CustomMapTest, TheTemplateIsCutAtItsPlaceholdersAndAnnouncesItsServerIndexKind) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<std::string> storedBefore;
        std::vector<std::string> pieces;
        std::optional<std::string> serverIndexType;
        std::int64_t number;
    };
    // Pieces alternate between literal text and placeholder names, so their count is odd. A
    // template ending in a placeholder leaves a final empty piece. Only a hyphenated second piece
    // sets the kind: letters give "letter" (2), digits give "number" (1). A missing URL gives
    // pieces {""} and kind "none" (0). An unset kind also maps to 0.
    const Case cases[] = {
        {"letter range",
         "https://{a-c}.tile.example.org/{z}/{x}/{y}.png",
         std::nullopt,
         {"https://", "a-c", ".tile.example.org/", "z", "/", "x", "/", "y", ".png"},
         "letter",
         2},
        {"digit range",
         "https://mt{0-3}.example.com/{z}/{x}/{y}.jpg",
         std::nullopt,
         {"https://mt", "0-3", ".example.com/", "z", "/", "x", "/", "y", ".jpg"},
         "number",
         1},
        {"upper-case placeholders",
         "http://h.example/{Z}/{X}/{Y}",
         "letter",
         {"http://h.example/", "z", "/", "x", "/", "y", ""},
         "letter",
         2},
        {"zoom first keeps the stored kind",
         "https://tile.example.org/{z}/{x}/{y}.png",
         "number",
         {"https://tile.example.org/", "z", "/", "x", "/", "y", ".png"},
         "number",
         1},
        {"no placeholder keeps the stored kind", "file:///tiles", "letter", {"file:///tiles"}, "letter", 2},
        {"second piece without a hyphen keeps it",
         "https://{s}.example/{z}/{x}/{y}",
         std::nullopt,
         {"https://", "s", ".example/", "z", "/", "x", "/", "y", ""},
         std::nullopt,
         0},
        {"no url gives none", std::nullopt, "number", {""}, "none", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = context().insertNewObject<CustomMap>();
        // The stored kind must be set before the URL, because the cut may leave it untouched.
        map->setServerIndexType(c.storedBefore);
        if (c.url)
            map->setUrl(c.url);
        else
            map->setUrl(std::nullopt);
        EXPECT_EQ(map->urlArray(), c.pieces);
        EXPECT_EQ(map->serverIndexType(), c.serverIndexType);
        EXPECT_EQ(map->serverIndexTypeValue(), c.number);
    }
}

TEST_F(CustomMapTest, ChangingTheTemplateCutsItAgain) {
    auto map = context().insertNewObject<CustomMap>();
    map->setUrl(std::string("https://{a-b}.one.example/{z}/{x}/{y}"));
    ASSERT_EQ(map->urlArray().size(), 9u);
    map->setUrl(std::string("https://two.example/{z}/{x}/{y}"));
    EXPECT_EQ(map->urlArray().front(), "https://two.example/");
    // A layer keeps its own cut template the same way.
    auto layer = context().insertNewObject<MapLayer>();
    layer->setUrl(std::string("https://{1-4}.example/{z}/{x}/{y}"));
    EXPECT_EQ(layer->urlArray()[1], "1-4");
    layer->setServerIndexType(std::string("something else"));
    // Any kind string other than "letter" or "number" maps to 0.
    EXPECT_EQ(layer->serverIndexTypeValue(), 0);
}

} // namespace
} // namespace velmora
