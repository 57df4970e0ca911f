#pragma once

#include "VelmoraServer/AccountService.hpp"
#include "VelmoraServer/Database.hpp"
#include "VelmoraServer/EventHub.hpp"
#include "VelmoraServer/Reply.hpp"
#include "VelmoraServer/ServerConfig.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace velmora::server {

// The error names a device acts on, in the "code" of an error reply (and of each failed item of a
// batch). The devices take them as their cloud database's own.
namespace CloudError {
inline constexpr const char* kInvalidArguments = "invalidArguments";
inline constexpr const char* kNotAuthenticated = "notAuthenticated";
inline constexpr const char* kZoneNotFound = "zoneNotFound";
inline constexpr const char* kUserDeletedZone = "userDeletedZone";
inline constexpr const char* kChangeTokenExpired = "changeTokenExpired";
inline constexpr const char* kLimitExceeded = "limitExceeded";
inline constexpr const char* kQuotaExceeded = "quotaExceeded";
inline constexpr const char* kPartialFailure = "partialFailure";
inline constexpr const char* kServerRecordChanged = "serverRecordChanged";
inline constexpr const char* kUnknownItem = "unknownItem";
inline constexpr const char* kBatchRequestFailed = "batchRequestFailed";
inline constexpr const char* kAssetFileNotFound = "assetFileNotFound";
inline constexpr const char* kServiceUnavailable = "serviceUnavailable";
inline constexpr const char* kRequestRateLimited = "requestRateLimited";
} // namespace CloudError

// Bounds of the record store (bytes of UTF-8 unless said otherwise).
inline constexpr std::size_t kMaxCloudBatch = 100;            // records saved and deleted per request
inline constexpr std::size_t kMaxCloudRecordBytes = 1u << 20; // a record's fields, assets apart
inline constexpr std::size_t kMaxCloudFields = 256;
inline constexpr std::size_t kMaxCloudNameBytes = 255; // record, zone, type and field names
inline constexpr std::size_t kMaxCloudZones = 100;
inline constexpr std::size_t kMaxCloudSubscriptions = 10;
inline constexpr std::size_t kMaxCloudPageRecords = 400;
inline constexpr std::size_t kMaxCloudPageBytes = 4u << 20; // fields of the records of one pull
inline constexpr std::size_t kMaxCloudValueKeys = 1024;
inline constexpr std::size_t kMaxCloudValueKeyBytes = 64;
inline constexpr std::size_t kMaxCloudValuesBytes = 1u << 20; // all of a user's values together

// Each signed-in user's cloud record database: zones of records with typed fields, references
// and content-addressed assets, change tags and change tokens, conditional saves in atomic
// batches, a database subscription told over the event stream, and the key-value store. Every
// operation acts for the caller alone: no name, token, tag or checksum reaches another user's
// store.
//
// Every change of a user's store takes the next number of the user's sequence while it holds the
// user's row of cloud_databases locked (on PostgreSQL a row lock; on SQLite every transaction is
// alone), so changes commit in the order of their numbers, across instances. A change token is the
// number a pull saw (with the zone's or database's generation, which a deleted zone renews): once
// a number is visible every smaller one is, so "changed since N" misses nothing.
class CloudStore {
  public:
    CloudStore(Database& database, const ServerConfig& config, EventHub& events)
        : db_(database), config_(config), events_(events) {}

    Reply zones(const Caller& caller);
    Reply saveZone(const Caller& caller, const nlohmann::json& body);
    Reply deleteZone(const Caller& caller, const nlohmann::json& body);
    Reply databaseChanges(const Caller& caller, const nlohmann::json& body);
    Reply zoneChanges(const Caller& caller, const nlohmann::json& body);
    Reply lookupRecords(const Caller& caller, const nlohmann::json& body);
    Reply modifyRecords(const Caller& caller, const nlohmann::json& body);

    Reply uploadAsset(const Caller& caller, std::string_view bytes);
    // The asset's bytes, or the refusal.
    std::variant<std::string, Reply> downloadAsset(const Caller& caller, const std::string& checksum);

    Reply subscriptions(const Caller& caller);
    Reply saveSubscription(const Caller& caller, const nlohmann::json& body);
    Reply deleteSubscription(const Caller& caller, const nlohmann::json& body);

    // The key-value store: the values changed since a token (all without one), and writes.
    Reply values(const Caller& caller, const std::string& changeToken);
    Reply saveValues(const Caller& caller, const nlohmann::json& body);

    // An error reply with its code, and with the wait for the codes that carry one.
    static Reply failure(int status, const char* code, std::string message, int retryAfterSeconds = 0);

  private:
    std::int64_t nowMs() const;
    Reply unavailable(const Status& status);
    void notifyChanged(const std::string& userId, const char* message);
    std::int64_t purgeTombstones(DatabaseSession& s, const std::string& userId, const std::string& zone,
                                 std::int64_t nowMs);

    Database& db_;
    const ServerConfig& config_;
    EventHub& events_;
};

} // namespace velmora::server
