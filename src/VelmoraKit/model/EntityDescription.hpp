#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ManagedObject;
struct ObjectInit;

// The value kinds of stored attributes. Colours are held as the bytes of their secure keyed
// archive ("ColorToDataTransformer"), images as PNG data.
enum class AttributeType { Text, Date, Double, Integer, Boolean, Colour, Image };

std::string_view attributeTypeName(AttributeType type);

struct AttributeDescription {
    std::string name;
    AttributeType type;
    std::size_t slot; // index of the value in the object's storage and of its column
};

// A relationship as the model declares it. To-one relationships are stored as a column of the
// entity (the destination's primary key) or, for the queried side of a one-to-one pair, as the
// destination's inverse column; to-many relationships are always the destination's inverse
// column, queried.
struct RelationshipDescription {
    enum class Storage {
        Column,        // to-one, a column of this entity
        InverseColumn, // to-one or to-many, the destination's column `inverseColumn`
    };

    std::string name;
    std::string destinationName;
    std::string inverseName; // the declared inverse, empty when the model declares none
    bool toMany = false;
    Storage storage = Storage::Column;
    std::size_t slot = 0;      // Column: the slot of this entity holding the destination's key
    std::string inverseColumn; // InverseColumn: the destination's column that points back here
    bool owned = false;        // destination objects are deleted with their owner

    const class EntityDescription* destination = nullptr; // resolved when the model is built
};

// A stored column that is not an attribute: to-one links (declared or hidden back links).
struct ColumnDescription {
    std::string name;
    std::size_t slot;
    std::string destinationName;
    bool hidden = false; // a back link for a to-many relationship that declares no inverse
    const class EntityDescription* destination = nullptr;
};

// Schema metadata of one entity: what several subsystems need in order to copy, compare, archive
// and synchronise "every attribute that the entity declares, by attribute name", and what the
// store uses to build its tables and statements. Entity, attribute and column names in SQL come
// only from here.
class EntityDescription {
  public:
    using Factory = std::shared_ptr<ManagedObject> (*)(const ObjectInit&);

    EntityDescription(std::string name, std::string summary, Factory factory,
                      std::vector<AttributeDescription> attributes, std::vector<ColumnDescription> columns,
                      std::vector<RelationshipDescription> relationships);

    const std::string& name() const { return name_; }
    const std::string& summary() const { return summary_; }
    std::size_t index() const { return index_; }

    // Attributes in declaration order (which is also column order).
    const std::vector<AttributeDescription>& attributes() const { return attributes_; }
    // Declared relationships in declaration order.
    const std::vector<RelationshipDescription>& relationships() const { return relationships_; }
    // Stored to-one columns (declared to-one relationships with a column, and hidden back links).
    const std::vector<ColumnDescription>& columns() const { return columns_; }
    // Number of value slots of an object: attributes followed by to-one columns.
    std::size_t slotCount() const { return attributes_.size() + columns_.size(); }

    const AttributeDescription* attributeNamed(std::string_view name) const;
    const RelationshipDescription* relationshipNamed(std::string_view name) const;
    const ColumnDescription* columnNamed(std::string_view name) const;
    // The name of the attribute or column stored in `slot`.
    const std::string& slotName(std::size_t slot) const;
    bool hasAttribute(std::string_view name) const { return attributeNamed(name) != nullptr; }
    // The slot of `uniqueID`, absent for the entities without identity.
    std::optional<std::size_t> uniqueIDSlot() const { return uniqueIDSlot_; }
    // Every relationship (of any entity) that deletes objects of this entity with their owner:
    // the owner columns of this entity.
    const std::vector<const RelationshipDescription*>& owningRelationships() const { return owners_; }

    std::shared_ptr<ManagedObject> make(const ObjectInit& init) const { return factory_(init); }

  private:
    friend class ManagedObjectModel;
    std::string name_;
    std::string summary_;
    Factory factory_;
    std::vector<AttributeDescription> attributes_;
    std::vector<ColumnDescription> columns_;
    std::vector<RelationshipDescription> relationships_;
    std::vector<const RelationshipDescription*> owners_;
    std::size_t index_ = 0;
    std::optional<std::size_t> uniqueIDSlot_;
};

// The whole model: every entity the store keeps.
class ManagedObjectModel {
  public:
    static const ManagedObjectModel& shared();

    const std::vector<std::unique_ptr<EntityDescription>>& entities() const { return entities_; }
    // The entity of that name, or nullptr: names from outside (files, cloud records) are only
    // ever used through this look-up.
    const EntityDescription* entityNamed(std::string_view name) const;

  private:
    ManagedObjectModel();
    std::vector<std::unique_ptr<EntityDescription>> entities_;
};

namespace detail {
// Generated from detail/entities.txt.
std::vector<std::unique_ptr<EntityDescription>> makeEntityDescriptions();
} // namespace detail

} // namespace velmora
