/*
 * Looks up entities, attributes, relationships and columns by name, and builds the shared model
 * once, on first use. While building, it resolves every destination name to its entity and records
 * which relationships own each entity's objects. A destination name that resolves to nothing
 * throws during that build, so a bad generated table fails at the first use of the model rather
 * than on some later query.
 */
#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/model/ObjectID.hpp"

#include <stdexcept>

namespace velmora {

std::string_view attributeTypeName(AttributeType type) {
    switch (type) {
    case AttributeType::Text:
        return "text";
    case AttributeType::Date:
        return "date";
    case AttributeType::Double:
        return "double";
    case AttributeType::Integer:
        return "integer";
    case AttributeType::Boolean:
        return "boolean";
    case AttributeType::Colour:
        return "colour";
    case AttributeType::Image:
        return "image";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

EntityDescription::EntityDescription(std::string name, std::string summary, Factory factory,
                                     std::vector<AttributeDescription> attributes,
                                     std::vector<ColumnDescription> columns,
                                     std::vector<RelationshipDescription> relationships)
    : name_(std::move(name)), summary_(std::move(summary)), factory_(factory),
      attributes_(std::move(attributes)), columns_(std::move(columns)),
      relationships_(std::move(relationships)) {
    // Cached so that identity look-ups need no name search; it stays absent for entities without a
    // uniqueID attribute.
    if (const auto* uniqueID = attributeNamed("uniqueID")) uniqueIDSlot_ = uniqueID->slot;
}

// A linear search by exact name that returns nullptr when the name is absent; the two look-ups
// below work the same way.
const AttributeDescription* EntityDescription::attributeNamed(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.name == name) return &a;
    return nullptr;
}

const RelationshipDescription* EntityDescription::relationshipNamed(std::string_view name) const {
    for (const auto& r : relationships_)
        if (r.name == name) return &r;
    return nullptr;
}

const ColumnDescription* EntityDescription::columnNamed(std::string_view name) const {
    for (const auto& c : columns_)
        if (c.name == name) return &c;
    return nullptr;
}

// Slots run attributes first, then columns: with 5 attributes, slot 6 names columns_[1]. A slot at
// or past slotCount throws std::out_of_range from at().
const std::string& EntityDescription::slotName(std::size_t slot) const {
    if (slot < attributes_.size()) return attributes_[slot].name;
    return columns_.at(slot - attributes_.size()).name;
}

const ManagedObjectModel& ManagedObjectModel::shared() {
    // Built once, on the first call, with the language's thread-safe static initialisation.
    static const ManagedObjectModel model;
    return model;
}

ManagedObjectModel::ManagedObjectModel() : entities_(detail::makeEntityDescriptions()) {
    // index() becomes the entity's position in entities().
    for (std::size_t i = 0; i < entities_.size(); ++i)
        entities_[i]->index_ = i;
    // The table is checked by its generator; a fault here is a programming error, found by the
    // first test that touches the model.
    for (auto& entity : entities_) {
        for (auto& column : entity->columns_) {
            column.destination = entityNamed(column.destinationName);
            if (!column.destination)
                throw std::logic_error("unknown destination of " + entity->name_ + "." + column.name);
        }
        for (auto& relationship : entity->relationships_) {
            relationship.destination = entityNamed(relationship.destinationName);
            if (!relationship.destination)
                throw std::logic_error("unknown destination of " + entity->name_ + "." + relationship.name);
        }
    }
    // This runs after every destination has been resolved, because it follows
    // relationship.destination. The stored pointers stay valid because the relationship vectors
    // are not changed after this point.
    for (auto& entity : entities_) {
        for (const auto& relationship : entity->relationships_) {
            if (!relationship.owned) continue;
            // The model owns every entity, so it may write through its own const pointer here.
            auto* destination = const_cast<EntityDescription*>(relationship.destination);
            destination->owners_.push_back(&relationship);
        }
    }
}

const EntityDescription* ManagedObjectModel::entityNamed(std::string_view name) const {
    for (const auto& entity : entities_)
        if (entity->name() == name) return entity.get();
    return nullptr;
}

std::string ObjectID::description() const {
    // An ID is described as entity name, "/p", then key; for example, a Track with key 42 gives
    // "Track/p42".
    if (!entity) return "nil";
    return entity->name() + "/p" + std::to_string(primaryKey);
}

} // namespace velmora
