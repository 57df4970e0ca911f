#include "Velmora/interchange/detail/ImportEntities.hpp"

#include "Platform/Clock.hpp"
#include "Platform/StringFormat.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"

#include <charconv>
#include <cmath>

namespace velmora::detail {

std::shared_ptr<TrackFolder> makeImportFolder(const std::shared_ptr<ManagedObjectContext>& context,
                                              const std::string& fileName, CloudUploader& cloud,
                                              bool parentEntities) {
    auto folder = context->insertNewObject<TrackFolder>();
    folder->setName(fileName);
    folder->setDate(Clock::shared()->now());
    folder->setUniqueID(makeUniqueID());
    cloud.updateObjects(context, {folder}, false, parentEntities, true);
    return folder;
}

std::shared_ptr<WaypointGroup> makeWaypointGroup(ManagedObjectContext& context, const std::string& fileName) {
    auto group = context.insertNewObject<WaypointGroup>();
    group->setName(localizedStringWithFormat("%@ Waypoints", fileName));
    group->setDate(Clock::shared()->now());
    group->setUniqueID(makeUniqueID());
    return group;
}

std::shared_ptr<WaypointGroup> makeWaypointGroup(const std::shared_ptr<ManagedObjectContext>& context,
                                                 const std::string& fileName, CloudUploader& cloud,
                                                 bool subentities) {
    auto group = makeWaypointGroup(*context, fileName);
    cloud.updateObjects(context, {group}, subentities, true, true);
    return group;
}

std::optional<double> decimalNumber(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-' ||
                          text.front() == '.'))
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace velmora::detail
