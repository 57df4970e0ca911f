#include "Commands.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/FileUtil.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::cli {

namespace {

using Json = nlohmann::ordered_json;
using Kind = ArchiveValue::Kind;

// Member classes of a collection in order of first appearance, with their counts.
std::vector<std::pair<std::string, std::size_t>> memberClasses(const ArchiveValue &collection) {
    std::vector<std::pair<std::string, std::size_t>> tally;
    for (const auto &member : *collection.members()) {
        const std::string name = member.isNull() ? "null" : member.className();
        auto it =
            std::find_if(tally.begin(), tally.end(), [&](const auto &entry) { return entry.first == name; });
        if (it == tally.end())
            tally.emplace_back(name, 1);
        else
            ++it->second;
    }
    return tally;
}

std::string numberText(double value) { return fmt::format("{}", value); }

// One line for people: scalars as values, everything else summarised by class and size.
std::string describe(const ArchiveValue &value) {
    switch (value.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return *value.ifBool() ? "true" : "false";
    case Kind::Integer:
        return std::to_string(*value.ifInteger());
    case Kind::Real:
        return numberText(*value.ifReal());
    case Kind::String:
        return Json(*value.ifString()).dump();
    case Kind::Date:
        return DateFormat::iso8601(*value.ifDate(), true);
    case Kind::Data:
        return fmt::format("{}, {} bytes", value.className(), value.ifData()->size());
    case Kind::Array:
    case Kind::Set: {
        std::string text = fmt::format("{}, {} members", value.className(), value.members()->size());
        const auto tally = memberClasses(value);
        for (std::size_t i = 0; i < tally.size(); ++i)
            text += fmt::format("{}{} {}", i == 0 ? " (" : ", ", tally[i].first, tally[i].second);
        return tally.empty() ? text : text + ")";
    }
    case Kind::Dictionary:
        return fmt::format("{}, {} entries", value.className(), value.entries()->size());
    case Kind::Object:
        return fmt::format("{}, {} fields", value.className(), value.ifObject()->fields.size());
    }
    return {};
}

Json summary(const ArchiveValue &value) {
    switch (value.kind()) {
    case Kind::Null:
        return nullptr;
    case Kind::Bool:
        return *value.ifBool();
    case Kind::Integer:
        return *value.ifInteger();
    case Kind::Real:
        return *value.ifReal();
    case Kind::String:
        return *value.ifString();
    case Kind::Date:
        return DateFormat::iso8601(*value.ifDate(), true);
    case Kind::Data:
        return Json{{"class", value.className()}, {"bytes", value.ifData()->size()}};
    case Kind::Array:
    case Kind::Set: {
        Json classes = Json::object();
        for (const auto &[name, count] : memberClasses(value))
            classes[name] = count;
        return Json{
            {"class", value.className()}, {"count", value.members()->size()}, {"memberClasses", classes}};
    }
    case Kind::Dictionary:
        return Json{{"class", value.className()}, {"count", value.entries()->size()}};
    case Kind::Object:
        return Json{{"class", value.className()}, {"fields", value.ifObject()->fields.size()}};
    }
    return nullptr;
}

void inspect(const std::string &path, bool json) {
    auto bytes = readFileBytes(path);
    if (!bytes) throw CommandFailure{kExitFailure, "cannot read " + path + ": " + bytes.error().message};
    // Every class is accepted: the command shows the archive's structure and builds no records.
    auto root = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, ClassSet::anyClass());
    if (!root) {
        Error error = root.error();
        error.file = path;
        throw CommandFailure{kExitFailure, "not a readable keyed archive: " + error.describe()};
    }

    const auto *object = root->ifObject();
    if (json) {
        Json out{{"rootClass", root->className()}};
        if (object) {
            Json fields = Json::object();
            for (const auto &field : object->fields)
                fields[field.key] = summary(field.value);
            out["fields"] = std::move(fields);
        } else if (root->members() || root->entries() || root->ifData()) {
            const Json counts = summary(*root);
            for (const auto &[key, item] : counts.items())
                if (key != "class") out[key] = item;
        } else {
            out["value"] = summary(*root);
        }
        std::cout << out.dump(2) << "\n";
        return;
    }
    if (!object) {
        const bool summarised = root->members() || root->entries() || root->ifData();
        std::cout << "root: " << (summarised ? "" : root->className() + " ") << describe(*root) << "\n";
        return;
    }
    std::cout << "root: " << root->className() << "\n";
    for (const auto &field : object->fields)
        std::cout << "  " << field.key << ": " << describe(field.value) << "\n";
}

} // namespace

void addArchiveCommands(CLI::App &app, AppContext &context) {
    (void)context;
    auto *archive =
        app.add_subcommand("archive", "Read keyed archives (track archives, colours, point lists)");
    archive->require_subcommand(1);

    struct InspectOptions {
        std::string file;
        bool json = false;
    };
    auto options = std::make_shared<InspectOptions>();
    auto *inspectCommand = archive->add_subcommand(
        "inspect", "Show the root class of a keyed archive, its field values and member counts");
    inspectCommand->add_option("FILE", options->file, "The archive")->required();
    inspectCommand->add_flag("--json", options->json, "Print JSON");
    inspectCommand->callback([options] { inspect(options->file, options->json); });
}

} // namespace velmora::cli
