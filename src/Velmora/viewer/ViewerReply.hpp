#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// One answer of the viewer: status, type and bytes, and any headers of its own.
struct ViewerReply {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    ViewerReply() = default;
    ViewerReply(int status_, std::string contentType_, std::string body_, Headers headers_ = {})
        : status(status_), contentType(std::move(contentType_)), body(std::move(body_)),
          headers(std::move(headers_)) {}

    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    Headers headers;
    // A large body kept elsewhere (a track's series), sent without a copy; `body` is then empty.
    std::shared_ptr<const std::string> sharedBody;

    static ViewerReply json(std::string body, int status = 200) {
        return ViewerReply{status, "application/json", std::move(body), {}};
    }
    // {"error": message}
    static ViewerReply error(int status, const std::string& message);
};

} // namespace velmora
