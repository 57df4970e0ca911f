#pragma once

#include "Platform/Home.hpp"
#include "Platform/Result.hpp"
#include "Velmora/viewer/ViewerGuard.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora {

class CoreDataManager;

// `velmora serve`: the page of the web viewer and its API over a home's store, on loopback unless
// told otherwise. Requests are read on the server's own threads and checked there (ViewerGuard);
// whatever touches the store runs on the main run loop, which `run` drives, one request at a time,
// while tiles are answered on the server's threads straight from the tile store.
class ViewerServer {
  public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 0;
        // Required where `host` is not a loopback address.
        std::string token;
        // The built pages: index.html and assets/.
        std::filesystem::path webRoot;
        // Never download tiles: only the tile store answers.
        bool offline = false;
        // The largest file the page may upload for import.
        std::size_t maxImportBytes = std::size_t{512} << 20;
        // Threads that read requests.
        std::size_t threads = 8;
    };

    ViewerServer(std::shared_ptr<CoreDataManager> store, Home home, Options options);
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    // Binds (port 0 picks a free one) and answers the port; refuses a host beyond loopback without
    // a token.
    Result<int> bind();
    // Serves until stop(): requests on the server's threads, store work on this thread's main
    // run loop (RunLoop::main(), which must run on a real clock).
    void run();
    // Any thread.
    void stop();

    // The address to open: "http://HOST:PORT/" (with the token as a parameter when there is one).
    std::string address() const;
    const std::string& secret() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora
