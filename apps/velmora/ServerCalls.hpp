#pragma once

// What the commands that speak to the account server share: the server to use and waiting for
// one request's reply.
#include "AppContext.hpp"

#include "VelmoraKit/server/ServerManager.hpp"

#include <future>
#include <string>

namespace velmora::cli {

// The shared client, pointed at `address` when one was given; exit 2 for an address it refuses.
inline ServerManager& serverAt(const std::string& address) {
    ServerManager& manager = ServerManager::shared();
    if (!address.empty() && !manager.overrideBaseUrlString(address))
        throw CommandFailure{kExitUsage,
                             "cannot use the server address \"" + address +
                                 "\": give http(s)://HOST[:PORT]/ (plain http on this machine only)"};
    return manager;
}

// Why a request failed, in the words the user reads.
inline CommandFailure serverFailure(const ServerError& error) {
    if (error.error == URLError::authenticationError)
        return CommandFailure{kExitFailure, "not signed in (velmora account login)"};
    if (!error.error)
        return CommandFailure{kExitFailure, "cannot reach the account server at " +
                                                ServerManager::shared().baseUrl() + ": " + error.describe()};
    return CommandFailure{kExitFailure, error.describe()};
}

// Waits for one request and gives its record; a failure ends the command.
template <class T, class Call> T awaitReply(Call call) {
    std::promise<ServerResult<T>> promise;
    auto answer = promise.get_future();
    call([&promise](ServerResult<T> result) { promise.set_value(std::move(result)); });
    auto result = answer.get();
    if (!result.ok()) throw serverFailure(result.error());
    return std::move(result.value());
}

} // namespace velmora::cli
