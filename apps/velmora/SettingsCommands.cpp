#include "Commands.hpp"

namespace velmora::cli {

void addSettingsCommands(CLI::App& app, AppContext& context) {
    (void)context;
    app.add_subcommand("settings", "Read and change settings")->require_subcommand(1);
}

} // namespace velmora::cli
