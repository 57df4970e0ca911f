#include "Platform/SharedModule.hpp"

#include <dlfcn.h>

namespace velmora {

Result<SharedModule> SharedModule::load(const std::string& fileName,
                                        const std::vector<std::filesystem::path>& folders) {
    // RTLD_LOCAL: the library never lends its symbols to anything loaded later.
    std::string firstError;
    if (void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL)) return SharedModule(handle);
    if (const char* message = dlerror()) firstError = message;
    std::error_code programError;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", programError);
    for (const auto& given : folders) {
        if (given.is_relative() && programError) continue;
        const auto folder = given.is_relative() ? program.parent_path() / given : given;
        const auto path = folder / fileName;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return SharedModule(handle);
        std::error_code ec;
        // A library that is there but cannot load (one it needs is missing) says why.
        if (std::filesystem::exists(path, ec)) {
            const char* message = dlerror();
            return Error(message ? message : "cannot load the library", path.string());
        }
    }
    return Error("cannot load " + fileName + (firstError.empty() ? "" : ": " + firstError));
}

void* SharedModule::symbol(const char* name) const { return dlsym(handle_, name); }

} // namespace velmora
