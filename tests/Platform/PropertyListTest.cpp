#include "Platform/PropertyList.hpp"
#include "Platform/FileUtil.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PropertyList, HostileListsFailWithoutExpandingOrLooping) {
    // Lists whose objects share or cycle through their children would multiply into gigabytes
    // if expanded naively; a settings read must refuse them quickly.
    for (const char* name : {"archive-bad-shared-bomb.bin", "archive-bad-shared-string-bomb.bin",
                             "archive-bad-plist-level-cycle.bin", "archive-bad-cyclic-array.bin",
                             "archive-bad-huge-count.bin", "archive-bad-offset-table-outside.bin",
                             "archive-bad-truncated.bin", "archive-bad-deep-nesting.bin"}) {
        SCOPED_TRACE(name);
        auto bytes = readFileBytes(testing::testData(name));
        ASSERT_TRUE(bytes.ok());
        EXPECT_FALSE(PropertyList::decodeBinary(*bytes).ok());
    }
}

TEST(PropertyList, AKeyedArchiveIsAPlainListButItsUidsAreNotPlainValues) {
    auto bytes = readFileBytes(testing::testData("archive-all-kinds.bin"));
    ASSERT_TRUE(bytes.ok());
    const auto decoded = PropertyList::decodeBinary(*bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().message.find("not a plain value"), std::string::npos);
}

} // namespace
} // namespace velmora
