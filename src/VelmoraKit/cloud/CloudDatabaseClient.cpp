/*
 * Sends each request of the cloud record store through one shared HttpClient and turns every
 * answer into a CloudReply or a CloudFailure. Each request passes through send, which adds the
 * bearer token and forbids redirects. call serialises a JSON body, classifies the answer with
 * cloudFailureOf and then requires a JSON object. The asset calls skip call because their bodies
 * are raw bytes: an upload still expects a JSON object holding "checksum", and a download returns
 * the bytes unparsed.
 */
#include "VelmoraKit/cloud/CloudDatabaseClient.hpp"

namespace velmora {
namespace {

using nlohmann::json;

// Used when no usable answer came back: no transport, a cancelled request, status 0, or a 2xx
// answer that is not a JSON object.
constexpr const char* kNetworkFailure = "networkFailure";

// Keeps ASCII letters, digits and - _ . ~ and writes every other byte as % plus two uppercase hex
// digits, so "a b" becomes "a%20b" and byte 0xC3 becomes "%C3". Each char is read as unsigned so
// bytes above 127 never reach isalnum as negative values.
std::string percentEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Parses without exceptions, so a malformed or empty body yields a discarded value that fails
// every is_object check below.
json parsed(const HttpResponse& response) {
    return json::parse(response.body.begin(), response.body.end(), nullptr, false);
}

// 32 << 20 is 32 MiB, twice the largest asset.
std::shared_ptr<HttpClient> defaultClient() {
    // A page of changes holds up to 4 MiB of fields, an asset up to 16 MiB.
    HttpClient::Limits limits;
    limits.maxBytes = std::size_t{32} << 20;
    return std::make_shared<HttpClient>(limits);
}

} // namespace

// Transport problems are checked before the status, so a response with no status is never read as
// an HTTP code. Any status outside 2xx, including a 3xx left by the disabled redirects, is named
// by status and then overridden by the body's own fields. For example, a 503 with
// {"code":"zoneBusy","retryAfter":30} gives code "zoneBusy" and 30 seconds, while a 503 HTML page
// keeps "serviceUnavailable" and "HTTP 503". A negative retryAfter is clamped to 0.
std::optional<CloudFailure> cloudFailureOf(const HttpResponse& response) {
    if (response.transportError || response.cancelled || response.status == 0)
        return CloudFailure{kNetworkFailure, 0, response.transportError.value_or("no answer"), 0, nullptr};
    if (response.status >= 200 && response.status < 300) return std::nullopt;
    // Answers without a code of their own (a proxy's, the server's refusal of a body too large)
    // are named by their status.
    const char* byStatus = response.status == 401   ? "notAuthenticated"
                           : response.status == 413 ? "limitExceeded"
                           : response.status == 429 ? "requestRateLimited"
                           : response.status >= 500 ? "serviceUnavailable"
                                                    : "serverRejectedRequest";
    CloudFailure failure{byStatus, response.status, "HTTP " + std::to_string(response.status), 0, nullptr};
    const json body = parsed(response);
    if (body.is_object()) {
        if (body.contains("code") && body["code"].is_string()) failure.code = body["code"].get<std::string>();
        if (body.contains("message") && body["message"].is_string())
            failure.message = body["message"].get<std::string>();
        if (body.contains("retryAfter") && body["retryAfter"].is_number_integer())
            failure.retryAfterSeconds = std::max(0, body["retryAfter"].get<int>());
        failure.body = body;
    }
    return failure;
}

CloudDatabaseClient::CloudDatabaseClient(std::string baseUrl, std::string token,
                                         std::shared_ptr<HttpClient> http)
    : baseUrl_(std::move(baseUrl)), token_(std::move(token)),
      http_(http ? std::move(http) : defaultClient()) {
    if (baseUrl_.empty() || baseUrl_.back() != '/') baseUrl_ += '/';
}

// A null contentType sends no Content-Type header; the body is moved into the request.
HttpResponse CloudDatabaseClient::send(const std::string& method, const std::string& path, std::string body,
                                       const char* contentType) {
    HttpRequest request;
    request.url = baseUrl_ + path;
    request.method = method;
    request.headers = {"Accept: application/json", "Authorization: Bearer " + token_};
    if (contentType) request.headers.push_back(std::string("Content-Type: ") + contentType);
    request.body = std::move(body);
    // The token must not follow a redirect elsewhere; the store answers without them.
    request.followRedirects = false;
    return http_->perform(std::move(request));
}

// A null body, as used by the GET routes, sends nothing and no content type. An empty JSON object
// still dumps to "{}" and is sent. A 2xx whose body is not an object is reported as networkFailure
// carrying the real status.
CloudReply CloudDatabaseClient::call(const std::string& method, const std::string& path, const json& body) {
    const std::string text = body.is_null() ? std::string() : body.dump();
    const HttpResponse response = send(method, path, text, text.empty() ? nullptr : "application/json");
    if (auto failure = cloudFailureOf(response)) return CloudReply{nullptr, std::move(failure)};
    json answer = parsed(response);
    if (!answer.is_object())
        return CloudReply{
            nullptr, CloudFailure{kNetworkFailure, response.status, "the answer is not JSON", 0, nullptr}};
    return CloudReply{std::move(answer), std::nullopt};
}

CloudReply CloudDatabaseClient::zones() { return call("GET", "api/cloud/zones"); }

CloudReply CloudDatabaseClient::saveZone(const std::string& zoneName) {
    return call("POST", "api/cloud/zones", {{"zoneName", zoneName}});
}

CloudReply CloudDatabaseClient::deleteZone(const std::string& zoneName) {
    return call("DELETE", "api/cloud/zones", {{"zoneName", zoneName}});
}

// Starts from an empty object so a request without a token still sends "{}".
CloudReply CloudDatabaseClient::databaseChanges(const std::optional<std::string>& changeToken) {
    json body = json::object();
    if (changeToken) body["changeToken"] = *changeToken;
    return call("POST", "api/cloud/changes/database", body);
}

CloudReply CloudDatabaseClient::zoneChanges(const std::string& zoneName,
                                            const std::optional<std::string>& changeToken, int resultsLimit) {
    json body{{"zoneName", zoneName}};
    if (changeToken) body["changeToken"] = *changeToken;
    // Zero or negative leaves the field out, giving the server's page size.
    if (resultsLimit > 0) body["resultsLimit"] = resultsLimit;
    return call("POST", "api/cloud/changes/zone", body);
}

CloudReply CloudDatabaseClient::lookupRecords(const std::string& zoneName,
                                              const std::vector<std::string>& recordNames) {
    return call("POST", "api/cloud/records/lookup", {{"zoneName", zoneName}, {"recordNames", recordNames}});
}

CloudReply CloudDatabaseClient::modifyRecords(const std::string& zoneName, const json& saves,
                                              const json& deletes, bool atomic) {
    return call("POST", "api/cloud/records/modify",
                {{"zoneName", zoneName}, {"save", saves}, {"delete", deletes}, {"atomic", atomic}});
}

// Without a "checksum" in the answer no record could refer to the asset, so its absence fails like
// a non-JSON answer.
CloudReply CloudDatabaseClient::uploadAsset(std::string_view bytes) {
    const HttpResponse response =
        send("PUT", "api/cloud/assets", std::string(bytes), "application/octet-stream");
    if (auto failure = cloudFailureOf(response)) return CloudReply{nullptr, std::move(failure)};
    json answer = parsed(response);
    if (!answer.is_object() || !answer.contains("checksum"))
        return CloudReply{
            nullptr, CloudFailure{kNetworkFailure, response.status, "the answer is not JSON", 0, nullptr}};
    return CloudReply{std::move(answer), std::nullopt};
}

// The checksum travels in the query, encoded, because a GET here carries no body.
std::variant<std::string, CloudFailure> CloudDatabaseClient::downloadAsset(const std::string& checksum) {
    const HttpResponse response =
        send("GET", "api/cloud/assets?checksum=" + percentEncoded(checksum), {}, nullptr);
    if (auto failure = cloudFailureOf(response)) return std::move(*failure);
    return std::string(response.body.begin(), response.body.end());
}

CloudReply CloudDatabaseClient::subscriptions() { return call("GET", "api/cloud/subscriptions"); }

CloudReply CloudDatabaseClient::saveSubscription(const std::string& subscriptionID) {
    return call("POST", "api/cloud/subscriptions", {{"subscriptionID", subscriptionID}});
}

CloudReply CloudDatabaseClient::deleteSubscription(const std::string& subscriptionID) {
    return call("DELETE", "api/cloud/subscriptions", {{"subscriptionID", subscriptionID}});
}

// The token is percent-encoded into the query; with no token the path has no query at all.
CloudReply CloudDatabaseClient::values(const std::optional<std::string>& changeToken) {
    return call("GET",
                "api/cloud/values" + (changeToken ? "?changeToken=" + percentEncoded(*changeToken) : ""));
}

CloudReply CloudDatabaseClient::saveValues(const json& values, const std::vector<std::string>& removed) {
    return call("PUT", "api/cloud/values", {{"values", values}, {"removed", removed}});
}

} // namespace velmora
