/*
 * Spawns python3 with the tile server script, its stdin and stdout joined to two pipes, and reads
 * the port from the script's first line. Every control call writes one command line and reads one
 * answer line, so calls run strictly one after another. The destructor sends quit, closes both
 * streams and waits for the process.
 */
#include "support/LoopbackTileServer.hpp"

#include "support/TestSupport.hpp"

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::testing {

LoopbackTileServer::LoopbackTileServer() {
    int toServer[2], fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the read end of toServer as stdin and the write end of fromServer as stdout;
    // it closes the other ends, so each side sees end of file when the other closes.
    posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
    posix_spawn_file_actions_addclose(&actions, toServer[1]);
    posix_spawn_file_actions_addclose(&actions, fromServer[0]);
    const std::string script = testData("../support/tile_server.py").string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    if (spawned != 0) throw std::runtime_error("could not start python3 for the tile server");
    in_ = ::fdopen(toServer[1], "w");
    out_ = ::fdopen(fromServer[0], "r");
    char line[256];
    // The first line must read "PORT n"; for "PORT 41873" port_ becomes 41873, and anything else
    // throws.
    if (!std::fgets(line, sizeof line, out_) || std::sscanf(line, "PORT %d", &port_) != 1)
        throw std::runtime_error("the tile server did not start");
}

LoopbackTileServer::~LoopbackTileServer() {
    if (in_) {
        std::fputs("quit\n", in_);
        std::fclose(in_);
    }
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string LoopbackTileServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackTileServer::command(const std::string& line) {
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
    std::string answer;
    char buffer[65536];
    // An answer longer than the buffer arrives over several fgets calls, so reading goes on until
    // the text ends in a newline; at end of stream the partial text is returned, possibly empty.
    while (std::fgets(buffer, sizeof buffer, out_)) {
        answer += buffer;
        if (!answer.empty() && answer.back() == '\n') break;
    }
    return answer;
}

LoopbackTileServer::Stats LoopbackTileServer::stats() {
    // The answer to stats is one JSON object with these six counters, in the order of the Stats
    // fields.
    const auto json = nlohmann::json::parse(command("stats"));
    return Stats{json["requests"], json["inFlight"], json["maxInFlight"],
                 json["distinct"], json["repeated"], json["bytesSent"]};
}

std::map<std::string, long> LoopbackTileServer::paths() {
    const auto json = nlohmann::json::parse(command("paths"));
    return json["paths"].get<std::map<std::string, long>>();
}

void LoopbackTileServer::rule(const std::string& text, const std::string& action) {
    command("rule " + text + " " + action);
}
void LoopbackTileServer::delay(int milliseconds) { command("delay " + std::to_string(milliseconds)); }
void LoopbackTileServer::reset() { command("reset"); }

} // namespace velmora::testing
