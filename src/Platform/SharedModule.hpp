#pragma once

#include "Platform/Result.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// A shared module of our own loaded when first needed, so that a program does not load the
// libraries behind a feature (cairo and X11 behind pictures) until the feature is used. Modules
// are looked for by name along the program's run path (the build tree) and then in `folders`
// (where the modules are installed); a relative folder is taken from the running program's folder,
// so that an installed tree may be moved. Error contract: `load` returns an Error with the loader's
// message; a loaded module stays loaded for the life of the process.
class SharedModule {
  public:
    static Result<SharedModule> load(const std::string& fileName,
                                     const std::vector<std::filesystem::path>& folders);

    // The address of `name` in the module, or nullptr.
    void* symbol(const char* name) const;

  private:
    explicit SharedModule(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace velmora
