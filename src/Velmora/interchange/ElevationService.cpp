/*
 * Fetches terrain elevations for track points from an HTTP server and writes them into the store.
 * encodePolyline packs the positions, which are percent-encoded into a query and sent by
 * elevationsFor through the Fetch function in batches of kPositionsPerRequest. parseReply turns
 * each JSON reply into Samples, matched to the positions by order. addElevationToTrack streams a
 * track's course points, sends each full batch, writes the altitudes through a PointAltitudeWriter
 * and refreshes the cached CoursePoint objects. addElevationToTrackArray applies this to an
 * import's tracks, gated by settings and needsElevation, and stops at the first failure.
 */
#include "Velmora/interchange/ElevationService.hpp"

#include "Platform/HttpClient.hpp"
#include "Platform/Log.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Predicate.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/PointAltitudeWriter.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace velmora {

namespace {

void appendSigned(std::string& out, long long value) {
    // Zigzag: the sign goes into the lowest bit.
    auto folded = static_cast<unsigned long long>(value) << 1;
    // 1 folds to 2. For -1 the shifted value ...FE is inverted to 1, and -2 becomes 3, so small
    // values of either sign stay small.
    if (value < 0) folded = ~folded;
    // 34 (the fold of 17) gives chunk 2 with the continuation bit, (0x20|2)+63 = 97 'a', then the
    // rest 1+63 = 64 '@'.
    while (folded >= 0x20) {
        out += static_cast<char>((0x20 | (folded & 0x1F)) + 63);
        folded >>= 5;
    }
    out += static_cast<char>(folded + 63);
}

} // namespace

std::string ElevationService::encodePolyline(std::span<const GeoCoordinate> positions) {
    std::string out;
    long long previousLatitude = 0, previousLongitude = 0;
    for (const auto& p : positions) {
        // Rounded to 1e5 degrees, so 47.123456 becomes 4712346; deltas are taken between rounded
        // values, so rounding errors do not add up along the line.
        const auto latitude = std::llround(p.latitude * 1e5);
        const auto longitude = std::llround(p.longitude * 1e5);
        appendSigned(out, latitude - previousLatitude);
        appendSigned(out, longitude - previousLongitude);
        previousLatitude = latitude;
        previousLongitude = longitude;
    }
    return out;
}

Result<std::vector<ElevationService::Sample>> ElevationService::parseReply(std::string_view body) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    // With exceptions off, bad JSON parses to a discarded value, so a malformed body comes back as
    // an Error instead of throwing.
    if (reply.is_discarded() || !reply.is_object()) return Error("the elevation reply is no JSON object");
    // A missing status is accepted; a non-string status or any string other than "OK" fails the
    // whole reply.
    if (reply.contains("status") && (!reply["status"].is_string() || reply["status"] != "OK"))
        return Error("the elevation server answered status " + reply["status"].dump());
    const auto results = reply.find("results");
    if (results == reply.end() || !results->is_array()) return Error("the elevation reply has no results");
    std::vector<Sample> samples;
    for (const auto& result : *results) {
        const auto number = [](const nlohmann::json& object, const char* key) -> std::optional<double> {
            if (!object.is_object()) return std::nullopt;
            const auto at = object.find(key);
            if (at == object.end() || !at->is_number()) return std::nullopt;
            const double value = at->get<double>();
            return std::isfinite(value) ? std::optional(value) : std::nullopt;
        };
        // A non-object result is compared with its own end(), which counts it as having no
        // location.
        const auto location = result.is_object() ? result.find("location") : result.end();
        if (location == result.end()) return Error("an elevation result has no location");
        const auto latitude = number(*location, "lat"), longitude = number(*location, "lng");
        const auto elevation = number(result, "elevation");
        // One bad result fails the whole reply instead of leaving a gap, because samples are
        // matched to positions by index.
        if (!latitude || !longitude || !elevation) return Error("an elevation result lacks a number");
        samples.push_back({*latitude, *longitude, *elevation});
    }
    return samples;
}

Result<std::string> ElevationService::httpGet(const std::string& url) {
    // A fresh client for each call, unlike the shared client the constructor makes.
    HttpClient client(clientLimits());
    return get(client, url);
}

HttpClient::Limits ElevationService::clientLimits() {
    HttpClient::Limits limits;
    limits.connectSeconds = 10;
    limits.deadlineSeconds = 30;
    return limits;
}

Result<std::string> ElevationService::get(HttpClient& client, const std::string& url) {
    HttpRequest request;
    request.url = url;
    const auto response = client.perform(std::move(request));
    if (response.transportError) return Error(*response.transportError, url);
    if (response.cancelled) return Error("the request was cancelled", url);
    if (response.status != 200) return Error("HTTP status " + std::to_string(response.status), url);
    return std::string(response.body.begin(), response.body.end());
}

ElevationService::ElevationService(std::string baseAddress, Fetch fetch)
    : baseAddress_(std::move(baseAddress)), fetch_(std::move(fetch)) {
    while (!baseAddress_.empty() && baseAddress_.back() == '/')
        baseAddress_.pop_back();
    if (!fetch_) {
        // One client for the service's requests: those of a long track go one after the other to
        // one server, over the connection the first one opened, which closes with the service.
        auto client = std::make_shared<HttpClient>(clientLimits());
        // The client is held by shared_ptr inside the lambda, so copies of fetch_ share one
        // client, which lives as long as any copy.
        fetch_ = [client](const std::string& url) { return get(*client, url); };
    }
}

Result<std::vector<ElevationService::Sample>>
ElevationService::elevationsFor(std::span<const GeoCoordinate> positions) const {
    std::vector<Sample> all;
    // 450 positions make three requests of 200, 200 and 50 positions; no positions make no request
    // and give an empty result.
    for (std::size_t start = 0; start < positions.size(); start += kPositionsPerRequest) {
        const auto part = positions.subspan(start, std::min(kPositionsPerRequest, positions.size() - start));
        // The polyline's characters (63..126) include '?', '@', '[', '\\', ']', '^', '`', '{', '|',
        // '}' and '~', which a query must carry percent-encoded.
        std::string query;
        for (char c : encodePolyline(part)) {
            // Every polyline character is 63 or more, so digits, '-' and '.' never occur;
            // everything but letters, '_' and '~' is encoded, so '?' (63) becomes %3F and '@'
            // becomes %40.
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '~';
            if (plain) {
                query += c;
            } else {
                static const char* hex = "0123456789ABCDEF";
                query += '%';
                query += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                query += hex[static_cast<unsigned char>(c) & 0xF];
            }
        }
        const std::string url = baseAddress_ + "/v1/mapzen?locations=" + query;
        auto body = fetch_(url);
        if (!body) return body.error();
        auto samples = parseReply(*body);
        // A parse error keeps its message but is tagged with the request URL.
        if (!samples) return Error(samples.error().message, url);
        // Samples are matched to positions by order, so a reply with a different count fails
        // instead of putting altitudes on the wrong points.
        if (samples->size() != part.size())
            return Error("the elevation server answered " + std::to_string(samples->size()) +
                             " results for " + std::to_string(part.size()) + " positions",
                         url);
        all.insert(all.end(), samples->begin(), samples->end());
    }
    return all;
}

Status ElevationService::addElevationToTrack(ManagedObjectContext& context, Track& track) const {
    // Altitudes are written straight to the persistent store, which only a StoreContext exposes.
    auto* store = dynamic_cast<StoreContext*>(&context);
    if (!store) return Error("altitudes are written through a context of the store");
    auto writer = PointAltitudeWriter::open(store->persistentStore());
    if (!writer) return writer.error();
    // One request's worth of points at a time, streamed in date order: a long track is never held
    // whole, neither as positions nor as stored objects.
    std::vector<GeoCoordinate> positions;
    std::vector<std::int64_t> keys;
    positions.reserve(kPositionsPerRequest);
    keys.reserve(kPositionsPerRequest);
    Status sent; // the first failure, which ends the track
    // send uses up the buffered batch. On success it writes one altitude per key, in order, and
    // clears both buffers; on failure it keeps the first error in sent and returns false.
    auto send = [&]() -> bool {
        const auto samples = elevationsFor(positions);
        if (!samples) {
            sent = samples.error();
            return false;
        }
        std::vector<PointAltitudeWriter::Altitude> altitudes;
        altitudes.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            altitudes.push_back({keys[i], (*samples)[i].elevation});
        if (auto written = (*writer)->setAltitudes(altitudes); !written) {
            sent = written;
            return false;
        }
        positions.clear();
        keys.clear();
        return true;
    };
    auto streamed = context.forEachCoursePoint(track, [&](const CoursePointValues& point) {
        // A point without coordinates still takes a slot at 0,0, so positions and keys stay
        // index-aligned with the samples.
        positions.push_back({point.latitude.value_or(0), point.longitude.value_or(0)});
        keys.push_back(point.objectID.primaryKey);
        // send runs only once a batch is full, and returning its result lets a failure end the
        // stream.
        return positions.size() < kPositionsPerRequest || send();
    });
    // The last, partial batch is sent only when the stream completed and no earlier batch failed.
    if (streamed && sent && !positions.empty()) (void)send();
    // Points this context holds as objects would otherwise show their altitudes from before.
    context.refreshRegisteredObjects(
        [](const ManagedObject& object) { return &object.entityDescription() == &CoursePoint::entity(); },
        true);
    // A streaming error is reported before a send error.
    if (!streamed) return streamed;
    return sent;
}

bool ElevationService::needsElevation(ManagedObjectContext& context, const Track& track) {
    std::int64_t count = 0, zero = 0;
    (void)context.forEachCoursePoint(track, [&](const CoursePointValues& point) {
        ++count;
        // A missing altitude counts as zero.
        if (point.altitude.value_or(0.0) == 0.0) ++zero;
        return true;
    });
    // Integer half: with 5 points count/2 is 2, so 3 zero altitudes are needed; a track with no
    // points never qualifies.
    return zero > count / 2;
}

Status ElevationService::addElevationToTrackArray(ManagedObjectContext& context,
                                                  const std::vector<std::shared_ptr<Track>>& tracks,
                                                  const Fetch& fetch) {
    // When either setting is missing, the completion ends with success and no request is sent.
    if (!UserDefaults::checkDefaults(SettingsKey::addElevationToImportedFiles)) return {};
    const auto address = UserDefaults::checkStringDefaults(SettingsKey::elevationServerAddress);
    if (!address || address->empty()) return {};
    const ElevationService service(*address, fetch);
    for (const auto& track : tracks) {
        // Null entries and tracks that already have altitudes are passed over.
        if (!track || !needsElevation(context, *track)) continue;
        if (auto added = service.addElevationToTrack(context, *track); !added) {
            // A server that failed once is not asked again for this import: one that does not
            // answer would otherwise hold the import for its timeout on every request.
            Log::error("elevation error {}", added.error().describe());
            return added;
        }
    }
    return {};
}

} // namespace velmora
