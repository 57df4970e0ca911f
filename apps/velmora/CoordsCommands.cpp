#include "Commands.hpp"

namespace velmora::cli {

void addCoordsCommands(CLI::App& app, AppContext& context) {
    (void)app;
    (void)context;
}

} // namespace velmora::cli
