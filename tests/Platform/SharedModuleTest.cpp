/*
 * Tests loading a shared library by name and resolving functions in it. An unknown symbol resolves
 * to nullptr, and a library that cannot be found gives an error naming it.
 */
#include "Platform/SharedModule.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SharedModuleTest, ResolvesFunctionsOfASystemLibrary) {
    auto math = SharedModule::load("libm.so.6");
    ASSERT_TRUE(math) << math.error().describe();
    // symbol returns an untyped address, which must be cast to cos's signature before calling.
    auto* cosine = reinterpret_cast<double (*)(double)>(math->symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(math->symbol("no_such_function_here"), nullptr);
}

TEST(SharedModuleTest, MissingLibraryIsAnErrorNamingIt) {
    auto missing = SharedModule::load("libvelmora-missing.so.1", {"lib", "/nonexistent"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().describe().find("libvelmora-missing.so.1"), std::string::npos);
}

} // namespace
} // namespace velmora
