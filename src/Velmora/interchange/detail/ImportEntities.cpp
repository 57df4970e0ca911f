#include "Velmora/interchange/detail/ImportEntities.hpp"

#include "Platform/Clock.hpp"
#include "Platform/StringFormat.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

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

ImportOutcome abandonImport(PointBatchWriter* points, ManagedObjectContext& context, Error error) {
    if (points) (void)points->abandon();
    context.rollback();
    return ImportOutcome::failure(std::move(error));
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

namespace {

// The common short forms of coordinates and altitudes ("-47.3769123", "408.5", "12") without the
// general reader: at most 15 digits make an exact integer and a power of ten up to 1e22 is exact,
// so one division rounds once and gives the very double the general reader gives. Anything else
// is left to it.
std::optional<double> shortDecimal(std::string_view text) {
    static constexpr std::array<double, 16> kPowers{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::uint64_t mantissa = 0;
    std::size_t digits = 0, fraction = 0, i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (digits == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, ++fraction)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (fraction == 0) return std::nullopt;
    }
    if (i != text.size() || digits > 15) return std::nullopt;
    const double value = static_cast<double>(mantissa) / kPowers[fraction];
    return negative ? -value : value;
}

} // namespace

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
    if (auto quick = shortDecimal(text)) return quick;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace velmora::detail
