#pragma once

#include "Platform/Result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// A shared library loaded when first needed, so that a program does not load the libraries
// behind a feature (cairo, and through it fontconfig, freetype and X11, behind pictures) until
// the feature is used. A library is looked for by name as the system loader finds it (the
// program's run path, the system's folders) and then in `folders`; a relative folder is taken
// from the running program's folder, so that an installed tree may be moved. Error contract:
// `load` returns an Error with the loader's message; a loaded library stays loaded for the life
// of the process.
class SharedModule {
  public:
    static Result<SharedModule> load(const std::string& fileName,
                                     const std::vector<std::filesystem::path>& folders = {});

    // The address of `name` in the library, or nullptr.
    void* symbol(const char* name) const;

  private:
    explicit SharedModule(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace velmora
