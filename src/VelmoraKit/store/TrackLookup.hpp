#pragma once

#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace velmora {

// How a person names one stored track: by its uniqueID or, failing that, by a name that no other
// track has. Identities are stored in upper case, but people copy them from places that write
// them in lower case, so the identity matches in any letter case.
struct TrackLookup {
    std::shared_ptr<Track> track; // null when no track or several tracks matched
    std::size_t matches = 0;      // tracks of that name when the key is not an identity
    std::string message;          // why nothing was found, for the user

    bool found() const { return track != nullptr; }
    bool ambiguous() const { return matches > 1; }

    static TrackLookup find(ManagedObjectContext& context, const std::string& key);
};

} // namespace velmora
