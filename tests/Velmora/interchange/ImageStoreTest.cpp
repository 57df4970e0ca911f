/*
 * Tests ImageStore, which saves picture bytes under names made from a date and reads them back by
 * name from its Images folder. The first test runs a series of saves at one moment. Identical
 * bytes reuse the earlier name, different bytes move the name on by one millisecond, and bytes
 * that are not a picture get no name. The second test checks that imageData refuses any name that
 * is not a plain file name inside the folder.
 */
#include "Velmora/interchange/ImageStore.hpp"

#include "Platform/FileUtil.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::pictureBytes;

TEST(ImageStore, NamesPicturesByTheirTimeAndNeverOverwritesAnother) {
    testing::TempHome home;
    const ImageStore images(home.home());
    const Date taken = Date::fromTimeIntervalSince1970(1706695200.25); // 2024-01-31T10:00:00.250Z
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"first picture", pictureBytes(1), "2024-01-31T10:00:00.250Z.jpg"},
        {"the same picture again", pictureBytes(1), "2024-01-31T10:00:00.250Z.jpg"},
        {"another picture of that moment", pictureBytes(2), "2024-01-31T10:00:00.251Z.jpg"},
        {"a JPEG", jpeg, "2024-01-31T10:00:00.252Z.jpg"},
        {"not an image", {'<', 'h', 't', 'm', 'l', '>'}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each save sees the files earlier rows wrote, so the expected names depend on the order
        // of the rows.
        const auto name = images.saveImage(c.bytes, taken);
        EXPECT_EQ(name, c.expected);
        if (name) {
            // The 28 characters are 24 for the timestamp with milliseconds and Z, plus 4 for
            // ".jpg".
            EXPECT_EQ(name->size(), 28u);
            // Reading by the returned name gives back exactly the saved bytes, including where an
            // existing name was reused.
            EXPECT_EQ(images.imageData(*name), c.bytes);
        }
    }
    EXPECT_EQ(images.imageFolder(), home.home().documents() / "Images");
}

TEST(ImageStore, ReadsOnlyPlainNamesInsideItsFolder) {
    testing::TempHome home;
    const ImageStore images(home.home());
    // The file sits beside the Images folder, reachable from it only by going up a level.
    ASSERT_TRUE(writeFileAtomically(home.home().documents() / "secret.txt", std::string_view("keep out")));
    // The names tried are a parent-relative path, empty, ".", "..", an absolute path, a
    // backslash-separated name, and a plain name with no file behind it; each must give no data.
    for (const char* name : {"../secret.txt", "", ".", "..", "/etc/passwd", "a\\b", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(images.imageData(name));
    }
}

} // namespace
} // namespace velmora
