#pragma once

#include "Platform/HttpClient.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// Why a request to the cloud record store failed: the server's error code ("serverRecordChanged",
// "zoneNotFound", "changeTokenExpired", "quotaExceeded", "partialFailure", ...) or
// "networkFailure" when no answer arrived (refused, reset, timed out) or one that is not the
// store's JSON; an answer without a code is named by its status ("notAuthenticated",
// "limitExceeded", "requestRateLimited", "serviceUnavailable", "serverRejectedRequest").
struct CloudFailure {
    std::string code;
    long status = 0;
    std::string message;
    // Seconds to wait before asking again (overload, rate limit); 0 when the answer gave none.
    int retryAfterSeconds = 0;
    // The whole error answer: "errors" per record of a batch, each with its "serverRecord".
    nlohmann::json body;
};

// The JSON answer of a request, or why there is none.
struct CloudReply {
    nlohmann::json body;
    std::optional<CloudFailure> failure;
    bool ok() const { return !failure; }
};

// The signed-in user's cloud record store on the account server, request by request: zones,
// records, changes since a token, assets, subscriptions and the key-value store, each a blocking
// call for the caller's own serial queue. It keeps no state of the synchronisation (tokens, queues
// of records): that is the caller's. The token goes only to `baseUrl`, which ends with "/".
//
// Error contract: nothing throws; every call ends with an answer or a CloudFailure.
class CloudDatabaseClient {
  public:
    CloudDatabaseClient(std::string baseUrl, std::string token, std::shared_ptr<HttpClient> http = {});

    CloudReply zones();
    CloudReply saveZone(const std::string& zoneName);
    CloudReply deleteZone(const std::string& zoneName);
    // Changes since `changeToken` (none: everything). `resultsLimit` 0: the server's page size.
    CloudReply databaseChanges(const std::optional<std::string>& changeToken);
    CloudReply zoneChanges(const std::string& zoneName, const std::optional<std::string>& changeToken,
                           int resultsLimit = 0);
    CloudReply lookupRecords(const std::string& zoneName, const std::vector<std::string>& recordNames);
    // Saves and deletes at most 100 records in one request; `saves` and `deletes` are lists of
    // record objects and of {"recordName", "changeTag"}.
    CloudReply modifyRecords(const std::string& zoneName, const nlohmann::json& saves,
                             const nlohmann::json& deletes, bool atomic = true);
    // The answer holds the asset's "checksum", by which records refer to it.
    CloudReply uploadAsset(std::string_view bytes);
    std::variant<std::string, CloudFailure> downloadAsset(const std::string& checksum);
    CloudReply subscriptions();
    CloudReply saveSubscription(const std::string& subscriptionID);
    CloudReply deleteSubscription(const std::string& subscriptionID);
    CloudReply values(const std::optional<std::string>& changeToken);
    CloudReply saveValues(const nlohmann::json& values, const std::vector<std::string>& removed = {});

  private:
    HttpResponse send(const std::string& method, const std::string& path, std::string body,
                      const char* contentType);
    CloudReply call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

    std::string baseUrl_, token_;
    std::shared_ptr<HttpClient> http_;
};

// The failure an answer stands for, absent for a success (2xx).
std::optional<CloudFailure> cloudFailureOf(const HttpResponse& response);

} // namespace velmora
