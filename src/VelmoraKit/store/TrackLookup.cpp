/*
 * Resolves a user's key to one stored track. An upper-cased copy of the key is tried first as a
 * uniqueID. Otherwise the key as typed must match exactly one track name, and the message explains
 * a miss or several matches.
 */
#include "VelmoraKit/store/TrackLookup.hpp"

#include "VelmoraKit/model/UniqueID.hpp"

#include <algorithm>
#include <cctype>

namespace velmora {

TrackLookup TrackLookup::find(ManagedObjectContext& context, const std::string& key) {
    TrackLookup lookup;
    std::string upper = key;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (isUniqueID(upper)) {
        if (auto track = context.objectWithUniqueID<Track>(upper)) {
            lookup.track = std::move(track);
            lookup.matches = 1;
            return lookup;
        }
    }
    // The name search uses the key as typed, not the upper-cased copy, so names match only in
    // their own letter case. A key shaped like a uniqueID that finds no track also ends up here.
    auto named = context.fetch<Track>(Predicate::equal("name", Value(key)));
    lookup.matches = named.size();
    if (named.size() == 1)
        lookup.track = std::move(named.front());
    else if (named.empty())
        lookup.message = "no track \"" + key + "\"";
    else
        lookup.message =
            std::to_string(named.size()) + " tracks are named \"" + key + "\"; name one by its uniqueID";
    return lookup;
}

} // namespace velmora
