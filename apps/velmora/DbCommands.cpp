#include "Commands.hpp"

namespace velmora::cli {

void addDbCommands(CLI::App& app, AppContext& context) {
    (void)app;
    (void)context;
}

} // namespace velmora::cli
