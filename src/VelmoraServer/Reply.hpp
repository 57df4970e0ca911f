#pragma once

#include "VelmoraData/JsonResponse.hpp"
#include "VelmoraData/ResponseMessage.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::server {

// What a handler answers: the HTTP status, the JSON body and the few headers that go with it.
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    int retryAfterSeconds = 0; // 429 only
    std::string location;      // redirects only
    std::string html;          // a page for a browser instead of the JSON body

    static Reply json(const nlohmann::json& body, int status = 200) { return Reply{status, body, 0, {}, {}}; }
    static Reply success(data::JsonResponse response = {}) {
        response.status = data::ResponseStatus::kSuccess;
        return json(response);
    }
    static Reply error(int status, std::string message) {
        data::JsonResponse response;
        response.status = data::ResponseStatus::kError;
        response.message = std::move(message);
        return json(response, status);
    }
    static Reply invalid() { return error(400, data::ResponseMessage::kMissingOrInvalidParameters); }
};

} // namespace velmora::server
