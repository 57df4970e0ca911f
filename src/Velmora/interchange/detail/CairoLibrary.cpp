/*
 * Loads the system's cairo library on first use and fills a CairoLibrary with every function
 * listed in VELMORA_CAIRO_FUNCTIONS, each looked up by its "cairo_" name. shared() keeps that one
 * result, the table or the Error, for every later call.
 */
#include "Velmora/interchange/detail/CairoLibrary.hpp"

#include "Platform/SharedModule.hpp"

namespace velmora::detail {

namespace {
// The library's name with its ABI version, as the system loader finds it.
constexpr const char* kCairoFileName = "libcairo.so.2";

Result<CairoLibrary> load() {
    auto module = SharedModule::load(kCairoFileName);
    if (!module) return Error("pictures need the cairo library: " + module.error().describe());
    CairoLibrary library;
// Each listed name expands to a lookup followed by a check, so the first function cairo lacks ends
// the load with an Error naming it.
#define VELMORA_CAIRO_RESOLVE(name)                                                                          \
    library.name = reinterpret_cast<decltype(library.name)>(module->symbol("cairo_" #name));                 \
    if (!library.name) return Error(std::string(kCairoFileName) + " has no cairo_" #name);
    VELMORA_CAIRO_FUNCTIONS(VELMORA_CAIRO_RESOLVE)
#undef VELMORA_CAIRO_RESOLVE
    return library;
}
} // namespace

Result<const CairoLibrary*> CairoLibrary::shared() {
    // A failed load is kept as well, so later calls get the same Error and do not try to load
    // cairo again.
    static const Result<CairoLibrary> loaded = load();
    if (!loaded) return loaded.error();
    return &*loaded;
}

} // namespace velmora::detail
