// serve: the web viewer over the home's store.
#include "Commands.hpp"

#include "Velmora/viewer/ViewerServer.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace velmora::cli {

namespace {

// Holds the serve command's options as CLI11 fills them before the callback runs: listen defaults
// to loopback port 8765, and an empty token means requests need none.
struct ServeOptions {
    std::string listen = "127.0.0.1:8765";
    std::string token;
    std::string webRoot;
    bool offline = false;
};

// Points at the server only while run() executes, so the signal handler can reach it; it is reset
// to null afterwards, and the handlers, which stay installed, then do nothing.
ViewerServer* runningServer = nullptr;

void stopOnSignal(int) {
    if (runningServer) runningServer->stop();
}

// The built pages: beside the installed program (share/velmora/web), else in the build tree.
std::filesystem::path findWebRoot(const std::string& given) {
    if (!given.empty()) return given;
    char self[PATH_MAX];
    // readlink does not add a terminating zero, so one byte is held back and the returned length
    // bounds the string built from the buffer.
    const auto length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length > 0) {
        const std::filesystem::path program(std::string(self, static_cast<std::size_t>(length)));
        // Two levels up from the program, e.g. /usr/bin/velmora gives /usr/share/velmora/web; it
        // is used only if that folder holds an index.html.
        const auto installed = program.parent_path().parent_path() / "share" / "velmora" / "web";
        if (std::filesystem::exists(installed / "index.html")) return installed;
    }
    // Without an installed copy, the pages come from the build tree's directory compiled into the
    // program.
    return VELMORA_WEB_BUILD_DIR;
}

void serve(AppContext& context, const ServeOptions& options) {
    ViewerServer::Options o;
    // HOST:PORT, [IPv6]:PORT or a bare port.
    std::string host = "127.0.0.1", port = options.listen;
    // rfind splits at the last colon, so "[::1]:9000" gives host "[::1]" (then stripped to "::1")
    // and port "9000"; a bare "8080" has no colon, so the host stays 127.0.0.1.
    if (const auto colon = options.listen.rfind(':'); colon != std::string::npos) {
        host = options.listen.substr(0, colon);
        port = options.listen.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    try {
        std::size_t used = 0;
        o.port = std::stoi(port, &used);
        // The used count rejects trailing text such as "80x", and stoi throws for "abc" or
        // overflow; all of these become the same usage error.
        if (used != port.size() || o.port < 0 || o.port > 65535) throw std::invalid_argument(port);
    } catch (const std::exception&) {
        throw CommandFailure{kExitUsage, "--listen " + options.listen + ": HOST:PORT with a port 0 to 65535"};
    }
    if (!ViewerGuard::isLoopback(host) && options.token.empty())
        throw CommandFailure{kExitUsage,
                             "listening on " + host + " needs --token: every request must then carry it"};
    o.host = host;
    o.token = options.token;
    o.offline = options.offline;
    o.webRoot = findWebRoot(options.webRoot);
    context.store(); // opened here, so that a store that cannot open stops before the server starts
    ViewerServer server(context.storeManager, context.home, o);
    // Binding happens before the address is printed and the handlers are installed, so a port
    // already in use ends the command with kExitFailure and nothing is announced.
    const auto bound = server.bind();
    if (!bound) throw CommandFailure{kExitFailure, bound.error().message};
    std::cout << "Velmora viewer on " << server.address() << "  (Ctrl-C stops it)" << std::endl;
    runningServer = &server;
    std::signal(SIGINT, stopOnSignal);
    std::signal(SIGTERM, stopOnSignal);
    server.run();
    runningServer = nullptr;
}

} // namespace

void addServeCommands(CLI::App& app, AppContext& context) {
    auto options = std::make_shared<ServeOptions>();
    auto* command = app.add_subcommand("serve", "Show the tracks, waypoints and maps in a web browser");
    command
        ->add_option("--listen", options->listen,
                     "HOST:PORT to listen on (loopback unless a token is given; port 0 picks a free one)")
        ->capture_default_str();
    command->add_option("--token", options->token,
                        "A secret every request must carry (needed to listen beyond loopback)");
    command->add_option("--web-root", options->webRoot, "The built pages (default: beside the program)");
    command->add_flag("--offline", options->offline, "Show only stored tiles, never download");
    // The shared_ptr keeps the options alive inside the callback after this function returns; the
    // context is captured by reference and must outlive the app.
    command->callback([&context, options] { serve(context, *options); });
}

} // namespace velmora::cli
