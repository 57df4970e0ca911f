// velmora share upload|list|get|delete: publishing stored tracks on the account server, and
// fetching (and keeping) the tracks friends share.
#include "Commands.hpp"
#include "ServerCalls.hpp"

#include "VelmoraData/ObjectID.hpp"
#include "VelmoraData/ResponseMessage.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/sharing/TrackSharingManager.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <iostream>
#include <map>

namespace velmora::cli {

namespace {

using json = nlohmann::json;

// One instance serves all four share subcommands: track holds TRACK or ID, and visibility defaults
// to private.
struct ShareOptions {
    std::string server, track, visibility = "private";
    bool json = false, sharedWithMe = false, keep = false;
};

// Maps the names accepted by --visibility to the values sent to the server; upload's at() relies
// on the IsMember check to find every name.
const std::map<std::string, data::FileVisibility> kVisibilities = {
    {"private", data::FileVisibility::None},
    {"friends", data::FileVisibility::Friends},
    {"everyone", data::FileVisibility::Everyone}};

// Turns the server's readVisibility number into a name: 1 is friends, 2 is everyone, and an absent
// value or any other number, e.g. 5, reads as private.
std::string visibilityName(std::optional<int> visibility) {
    switch (visibility.value_or(0)) {
    case 1:
        return "friends";
    case 2:
        return "everyone";
    default:
        return "private";
    }
}

// The server address is checked before the store is opened, so a refused address fails first;
// store() then makes a store that cannot open stop the command before any request is sent.
TrackSharingManager sharingFor(AppContext& context, const ShareOptions& options) {
    auto& server = serverAt(options.server);
    context.store();
    return TrackSharingManager(server, context.storeManager);
}

// Checked before any server call, so a malformed id fails with a usage error instead of a server
// error.
void requireServerId(const std::string& id) {
    if (!data::ObjectID::isValid(id))
        throw CommandFailure{kExitUsage, "\"" + id + "\" is not a shared track's id (24 hexadecimal digits)"};
}

void upload(AppContext& context, const ShareOptions& options) {
    const auto visibility = kVisibilities.at(options.visibility);
    auto sharing = sharingFor(context, options);
    const auto track = context.findTrack(options.track);
    // The promise turns the upload callback into a blocking wait: get() below returns only after
    // the callback has delivered the outcome.
    std::promise<TrackSharingManager::UploadOutcome> promise;
    auto answer = promise.get_future();
    // Uploads exactly one track, identified by its store objectID, with the chosen visibility and
    // no value for the third field.
    sharing.uploadTracks({{track->objectID(), visibility, std::nullopt}},
                         [&promise](const auto& outcome) { promise.set_value(outcome); });
    const auto outcome = answer.get();
    if (!outcome.succeeded())
        throw CommandFailure{kExitFailure, "the track was not shared: " + *outcome.message};
    // The outcome's server ids are keyed by the track's uniqueID; if none is found, serverId stays
    // empty, the text omits "as ID" and the JSON gives "".
    const auto id = outcome.serverIDs.find(track->uniqueID().value_or(""));
    const std::string serverId = id == outcome.serverIDs.end() ? std::string() : id->second;
    if (options.json) {
        std::cout << json{{"id", serverId},
                          {"uniqueID", track->uniqueID().value_or("")},
                          {"visibility", options.visibility}}
                         .dump(2)
                  << "\n";
        return;
    }
    std::cout << "Shared \"" << track->name().value_or("") << "\" (" << options.visibility << ")"
              << (serverId.empty() ? "" : " as " + serverId) << "\n";
}

void list(AppContext& context, const ShareOptions& options) {
    auto sharing = sharingFor(context, options);
    // The same reply type serves both endpoints, so --shared-with-me only chooses which request is
    // sent.
    const auto reply = awaitReply<data::JsonTracksResponse>([&](auto done) {
        if (options.sharedWithMe)
            sharing.getSharedTracks(done);
        else
            sharing.getUserTracks(done);
    });
    // The JSON array is built first and used for both outputs, so a missing id, name, owner or
    // date shows as "" and a missing distance as 0.
    json out = json::array();
    for (const auto& t : reply.tracks)
        out.push_back({{"id", t._id ? t._id->oid : ""},
                       {"uniqueID", t.uniqueID.value_or("")},
                       {"name", t.name.value_or("")},
                       {"owner", t.userData ? t.userData->userName.value_or("") : ""},
                       {"visibility", visibilityName(t.readVisibility)},
                       {"date", t.date ? t.date->date : ""},
                       {"distance", t.distance.value_or(0.0)}});
    if (options.json) {
        std::cout << out.dump(2) << "\n";
        return;
    }
    if (out.empty())
        std::cout << (options.sharedWithMe ? "No tracks shared with you\n" : "No shared tracks\n");
    // The text lines read back from the built JSON, which holds every field as a string except
    // distance.
    for (const auto& t : out)
        std::cout << t["id"].get<std::string>() << "  " << t["name"].get<std::string>() << "  by "
                  << t["owner"].get<std::string>() << "  (" << t["visibility"].get<std::string>() << ")\n";
}

void get(AppContext& context, const ShareOptions& options) {
    requireServerId(options.track);
    auto sharing = sharingFor(context, options);
    const auto track =
        awaitReply<data::JsonTrackResponse>([&](auto done) { sharing.getTrack(options.track, done); });
    std::string kept;
    // keepSharedTrack stores the fetched track in the main context; a null result becomes a
    // failure, otherwise its uniqueID is reported as kept.
    if (options.keep) {
        auto local = TrackSharingManager::keepSharedTrack(context.mainContext(), track,
                                                          *context.store().dependencies().cloud);
        if (!local) throw CommandFailure{kExitFailure, "cannot keep the track: the store did not save it"};
        kept = local->uniqueID().value_or("");
    }
    // A reply without coursePoints counts as 0 points.
    const std::size_t points = track.coursePoints ? track.coursePoints->size() : 0;
    if (options.json) {
        json out{{"id", track._id ? track._id->oid : ""},
                 {"name", track.name.value_or("")},
                 {"owner", track.userData ? track.userData->userName.value_or("") : ""},
                 {"visibility", visibilityName(track.readVisibility)},
                 {"distance", track.distance.value_or(0.0)},
                 {"coursePoints", points},
                 {"trackPoints", track.trackPoints.size()}};
        if (!kept.empty()) out["kept"] = kept;
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::cout << "Name: " << track.name.value_or("")
              << "\nOwner: " << (track.userData ? track.userData->userName.value_or("") : "")
              << "\nVisibility: " << visibilityName(track.readVisibility)
              << "\nDistance: " << track.distance.value_or(0.0) << " m\nPoints: " << points
              << "\nNamed points: " << track.trackPoints.size() << "\n";
    if (!kept.empty()) std::cout << "Kept as local track " << kept << "\n";
}

// TRACK is the server's id of a published track or a local track (its uniqueID or name), whose
// published copy goes.
void remove(AppContext& context, const ShareOptions& options) {
    // Exactly one of the two lists gets an entry, telling deleteTracks whether TRACK named a
    // published copy or a local track.
    std::vector<std::string> uniqueIDs, serverIDs;
    auto sharing = sharingFor(context, options);
    // Any 24-hex-digit id is taken as a server id, so a local track whose name has that form
    // cannot be chosen by name here.
    if (data::ObjectID::isValid(options.track))
        serverIDs.push_back(options.track);
    else
        uniqueIDs.push_back(context.findTrack(options.track)->uniqueID().value_or(""));
    const auto reply =
        awaitReply<data::JsonResponse>([&](auto done) { sharing.deleteTracks(uniqueIDs, serverIDs, done); });
    // A reply can arrive without failing the request yet carry a non-success status, whose message
    // is shown when present.
    if (reply.status != data::ResponseStatus::kSuccess)
        throw CommandFailure{kExitFailure, reply.message.value_or("the server refused the request")};
    // Parsing without exceptions yields a discarded value for malformed text, so a bad or missing
    // body counts as zero tracks deleted.
    const auto inner = json::parse(reply.json.value_or("{}"), nullptr, false);
    const auto deleted = inner.is_object() ? inner.value("deleted", 0) : 0;
    // Nothing deleted means no published copy matched, which the command reports as a failure.
    if (deleted == 0) throw CommandFailure{kExitFailure, "no shared track " + options.track};
    std::cout << "Deleted the shared track (the local track stays)\n";
}

// Adds the options every share subcommand takes, --server and --json, all bound to the one shared
// options object.
CLI::App* leaf(CLI::App* group, const char* name, const char* help, ShareOptions& options) {
    auto* command = group->add_subcommand(name, help);
    command->add_option("--server", options.server, "Account server address (default: the one signed in to)");
    command->add_flag("--json", options.json, "Machine-readable output");
    return command;
}

} // namespace

void addShareCommands(CLI::App& app, AppContext& context) {
    // The options are shared by every leaf; o binds them, and each callback holds the shared_ptr
    // so they stay alive once this function returns.
    auto options = std::make_shared<ShareOptions>();
    auto& o = *options;
    auto* share = app.add_subcommand("share", "Share tracks with friends through the account server")
                      ->require_subcommand(1);
    auto* uploadCommand = leaf(share, "upload", "Publish a stored track", o);
    uploadCommand->add_option("TRACK", o.track, "The track: its uniqueID or its name")->required();
    uploadCommand->add_option("--visibility", o.visibility, "Who may see it: private, friends or everyone")
        ->check(CLI::IsMember({"private", "friends", "everyone"}));
    uploadCommand->callback([options, &context] { upload(context, *options); });
    auto* listCommand =
        leaf(share, "list", "List your published tracks, or with --shared-with-me your friends'", o);
    listCommand->add_flag("--shared-with-me", o.sharedWithMe, "The tracks friends share with you");
    listCommand->callback([options, &context] { list(context, *options); });
    auto* getCommand = leaf(share, "get", "Show a shared track; --keep stores it as a local track", o);
    getCommand->add_option("ID", o.track, "The shared track's id (share list)")->required();
    getCommand->add_flag("--keep", o.keep, "Store it as a local track");
    getCommand->callback([options, &context] { get(context, *options); });
    auto* deleteCommand = leaf(share, "delete", "Withdraw a published track (the local one stays)", o);
    deleteCommand
        ->add_option("TRACK", o.track, "The shared track's id, or the local track's uniqueID or name")
        ->required();
    deleteCommand->callback([options, &context] { remove(context, *options); });
}

} // namespace velmora::cli
