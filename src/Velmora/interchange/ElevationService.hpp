#pragma once

#include "Platform/HttpClient.hpp"
#include "Platform/Result.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ManagedObjectContext;
class Track;

// The client of the elevation server, which fills the altitudes of imported tracks that came
// without them. One request is an HTTP GET of BASE/v1/mapzen?locations=POLYLINE, the positions in
// the Encoded Polyline Algorithm format; the JSON reply holds "status" and "results", a list of
// {"location": {"lat", "lng"}, "elevation"} in the order of the positions asked for.
//
// The server's base address is the setting "elevationServerAddress"; while it is unset nothing is
// ever sent. Error contract: transport failures, HTTP errors and replies that do not read come
// back as Errors naming the address; nothing throws.
class ElevationService {
  public:
    // Positions per request: the polyline of 200 positions stays well under the 8 KB of a URL that
    // servers take, even for positions far apart.
    static constexpr std::size_t kPositionsPerRequest = 200;

    struct Sample {
        double latitude;  // degrees
        double longitude; // degrees
        double elevation; // metres
    };
    // Sends a GET to the URL and returns the body of a 200 answer.
    using Fetch = std::function<Result<std::string>(const std::string& url)>;

    // Precision 1e5: each latitude and longitude as the rounded difference to the previous
    // position (the first to 0), sign folded into the lowest bit, 5-bit chunks from the lowest,
    // 0x20 on every chunk but the last, each chunk plus 63 as one character.
    static std::string encodePolyline(std::span<const GeoCoordinate> positions);
    // The samples of a reply; an Error when it is no JSON of that form or its status is not "OK"
    // (a reply without "status" is taken as OK).
    static Result<std::vector<Sample>> parseReply(std::string_view body);
    // One HTTP GET on a client of its own (see clientLimits; redirects to http and https followed).
    static Result<std::string> httpGet(const std::string& url);
    // 10 s to connect, 30 s in all, at most 4 MB of answer.
    static HttpClient::Limits clientLimits();

    // A client of the server at `baseAddress` ("http://host:port", no trailing path). Without
    // `fetch` its requests go through an HttpClient of its own.
    explicit ElevationService(std::string baseAddress, Fetch fetch = {});

    // The elevations of `positions`, in requests of kPositionsPerRequest.
    Result<std::vector<Sample>> elevationsFor(std::span<const GeoCoordinate> positions) const;

    // Writes the server's elevations into the stored course points of `track` (in date order),
    // streaming them from the store a request at a time and writing each request's altitudes in
    // one transaction. The first failure ends the track and comes back; the points of the
    // requests before it keep their new altitudes, the others their old ones.
    Status addElevationToTrack(ManagedObjectContext& context, Track& track) const;

    // The altitude completion after an import: when the setting "addElevationToImportedFiles" is
    // on and a server address is set, every track of which more than half the course points
    // (integer half) have altitude exactly 0 - or none - gets the server's elevations. The first
    // failure is logged and ends the completion (altitudes written before it stay, the other
    // points keep what the import stored) and comes back for the caller to tell the user; it
    // never fails the import.
    static Status addElevationToTrackArray(ManagedObjectContext& context,
                                           const std::vector<std::shared_ptr<Track>>& tracks,
                                           const Fetch& fetch = {});
    // True when the track would be sent: more than half its course points at altitude exactly 0.
    static bool needsElevation(ManagedObjectContext& context, const Track& track);

  private:
    static Result<std::string> get(HttpClient& client, const std::string& url);

    std::string baseAddress_;
    Fetch fetch_;
};

} // namespace velmora
