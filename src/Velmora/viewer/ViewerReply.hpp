#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmora {

// One answer of the viewer: status, type and bytes, and any headers of its own.
struct ViewerReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static ViewerReply json(std::string body, int status = 200) {
        return ViewerReply{status, "application/json", std::move(body), {}};
    }
    // {"error": message}
    static ViewerReply error(int status, const std::string& message);
};

} // namespace velmora
