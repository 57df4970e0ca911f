#include "Velmora/recording/GpxLogReader.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/FileUtil.hpp"
#include "Velmora/interchange/NmeaSentence.hpp"
#include "Velmora/recording/detail/DopErrorModel.hpp"

#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace velmora {

namespace {

// A decimal number in an element or attribute; GPX writers use no exponents.
std::optional<double> numberIn(const char* text) {
    std::string_view view(text);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front())))
        view.remove_prefix(1);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back())))
        view.remove_suffix(1);
    return NmeaField::number(view);
}

// Element names compared without a namespace prefix ("gpx:trkpt" and "trkpt" alike).
const char* localName(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

pugi::xml_node child(const pugi::xml_node& node, const char* name) {
    for (auto c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && std::strcmp(localName(c), name) == 0) return c;
    return {};
}

void point(const pugi::xml_node& trkpt, ReplayLog& log) {
    ReplayLogCounts& counts = log.counts;
    ++counts.lines;
    const auto latitude = numberIn(trkpt.attribute("lat").value());
    const auto longitude = numberIn(trkpt.attribute("lon").value());
    if (!latitude || !longitude || std::fabs(*latitude) > 90.0 || std::fabs(*longitude) > 180.0) {
        ++counts.impossible;
        return;
    }
    const auto timeNode = child(trkpt, "time");
    if (!timeNode) {
        ++counts.withoutTime;
        return;
    }
    const auto time = DateFormat::parseISO8601(timeNode.child_value());
    if (!time) {
        ++counts.impossible;
        return;
    }
    LocationFix fix;
    fix.timestamp = *time;
    fix.coordinate = {*latitude, *longitude};
    const auto elevation = child(trkpt, "ele") ? numberIn(child(trkpt, "ele").child_value()) : std::nullopt;
    fix.altitude = elevation.value_or(0.0);
    const auto optionalNumber = [&](const char* name) -> std::optional<double> {
        const auto node = child(trkpt, name);
        if (!node) return std::nullopt;
        return numberIn(node.child_value());
    };
    const auto hdop = optionalNumber("hdop");
    const auto vdop = optionalNumber("vdop");
    const auto speed = optionalNumber("speed");
    const auto course = optionalNumber("course");
    const std::string fixType = child(trkpt, "fix").child_value();
    if (fixType == "none") {
        fix.horizontalAccuracy = -1.0;
        fix.verticalAccuracy = -1.0;
        ++counts.voidFixes;
    } else {
        fix.horizontalAccuracy = detail::DopErrorModel::horizontalAccuracy(hdop);
        fix.verticalAccuracy = detail::DopErrorModel::verticalAccuracy(elevation.has_value(), vdop, hdop);
        fix.speed = speed && *speed >= 0 ? *speed : -1.0;
        fix.course = course && *course >= 0 && *course <= 360.0 ? std::fmod(*course, 360.0) : -1.0;
    }
    ++counts.fixes;
    log.fixes.push_back(fix);
}

} // namespace

Result<ReplayLog> GpxLogReader::readText(std::string_view text, std::string name) {
    pugi::xml_document document;
    const auto parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default);
    if (!parsed) return Error(std::string("not XML: ") + parsed.description(), name, 0, parsed.offset);
    pugi::xml_node root;
    for (auto c = document.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) root = c;
    if (!root || std::strcmp(localName(root), "gpx") != 0) return Error("no <gpx> root element", name);
    ReplayLog log;
    log.name = std::move(name);
    for (auto trk = root.first_child(); trk; trk = trk.next_sibling()) {
        if (std::strcmp(localName(trk), "trk") != 0) continue;
        for (auto seg = trk.first_child(); seg; seg = seg.next_sibling()) {
            if (std::strcmp(localName(seg), "trkseg") != 0) continue;
            for (auto pt = seg.first_child(); pt; pt = pt.next_sibling())
                if (std::strcmp(localName(pt), "trkpt") == 0) point(pt, log);
        }
    }
    return log;
}

Result<ReplayLog> GpxLogReader::readFile(const std::filesystem::path& path) {
    auto text = readFileText(path);
    if (!text) return text.error();
    return readText(*text, path.string());
}

} // namespace velmora
