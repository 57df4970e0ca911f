/*
 * Stores one object's values in slots (declared attributes first, then to-one columns) and reads
 * and writes them by slot, by typed accessor or by name. A read first fires the fault, which asks
 * the owning context to fill the slots. Every write goes through setSlotValue, which sets a bit of
 * changedSlots_, tells the context for change tracking and undo, then calls the didSetSlot hook
 * that subclasses use for rules of their own. Relationships are held as primary keys: a column
 * slot holds the destination's key, and an inverse relationship is found by asking the context for
 * the objects whose column holds this object's key.
 */
#include "VelmoraKit/model/ManagedObject.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/UniqueID.hpp"

namespace velmora {

namespace {
// Returned by reference for slots out of range, so it must outlive every call that reads it.
const Value kNull;

// The mask bit of a slot: slot 3 gives 0b1000. changedSlots_ is 64 bits wide, which is why the
// constructor checks the slot count.
std::uint64_t bit(std::size_t slot) { return std::uint64_t{1} << slot; }

// The value as the attribute's kind stores it, or absent when it cannot be one.
std::optional<Value> normalised(AttributeType type, const Value& value) {
    // A null value fits every attribute kind and clears the attribute.
    if (value.isNull()) return Value();
    switch (type) {
    case AttributeType::Text:
        if (value.ifString()) return value;
        break;
    case AttributeType::Date:
        if (value.ifDate()) return value;
        break;
    case AttributeType::Double:
        // Any numeric value is stored as a double.
        if (auto n = value.number()) return Value(*n);
        break;
    case AttributeType::Integer:
        // Numbers of any kind are converted through integerValue; text is not parsed.
        if (value.isNumber()) return Value(static_cast<long long>(value.integerValue()));
        break;
    case AttributeType::Boolean:
        // Booleans are taken only from numbers and are stored as a boolean Value.
        if (value.isNumber()) return Value(value.boolValue());
        break;
    case AttributeType::Colour:
    case AttributeType::Image:
        if (value.ifData()) return value;
        break;
    }
    // An absent result makes setValueForKey refuse the value instead of storing the wrong kind.
    return std::nullopt;
}
} // namespace

ManagedObject::ManagedObject(const ObjectInit& init)
    : entity_(init.entity), primaryKey_(init.primaryKey), context_(init.context),
      slots_(init.entity->slotCount()) {
    // Each changed slot is one bit of `changedSlots_`.
    if (slots_.size() > 64) Log::error("entity {} has more than 64 columns", entity_->name());
}

ManagedObject::~ManagedObject() = default;

void ManagedObject::didSetSlot(std::size_t) {}
void ManagedObject::didReloadValues() {}

void ManagedObject::fireFault() const {
    if (!fault_) return;
    // The flag is cleared before the context fills the object, so slot reads made during filling
    // do not fire the fault again. Without a live context, the object keeps its default values and
    // is no longer a fault.
    fault_ = false;
    if (auto context = context_.lock()) context->fulfillFault(const_cast<ManagedObject&>(*this));
}

// Names come back in slot order: attributes first, then columns.
std::vector<std::string> ManagedObject::changedKeys() const {
    std::vector<std::string> keys;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot)
        if (changedSlots_ & bit(slot)) keys.push_back(entity_->slotName(slot));
    return keys;
}

const Value& ManagedObject::slotValue(std::size_t slot) const {
    // Every read fires the fault first; a slot out of range reads as null.
    if (fault_) fireFault();
    return slot < slots_.size() ? slots_[slot] : kNull;
}

void ManagedObject::setSlotValue(std::size_t slot, Value value) {
    // A slot out of range is ignored without a log.
    if (slot >= slots_.size()) return;
    // The common case of a bulk insert (points of a track): nothing to track, no undo.
    if (state_ == State::Inserted && !undoable_) {
        slots_[slot] = std::move(value);
        didSetSlot(slot);
        return;
    }
    // The fault is fired before the comparison, so the new value is compared with the stored one
    // rather than with a default.
    if (fault_) fireFault();
    if (state_ == State::Deleted) {
        Log::warning("change of {} ignored: the object is deleted", objectID().description());
        return;
    }
    // An equal value sets no bit and tells the context nothing.
    if (slots_[slot] == value) {
        // Nothing to record, but a setter with a rule of its own still applies it.
        didSetSlot(slot);
        return;
    }
    auto context = context_.lock();
    // An inserted object is written whole; only its undo needs to hear of changes.
    if (context && (state_ != State::Inserted || undoable_)) {
        // Only objects that are already stored announce objectWillChange. An inserted undoable
        // object reports only objectDidChange, with the old value.
        if (state_ != State::Inserted) context->objectWillChange(*this, slot);
        Value old = std::move(slots_[slot]);
        slots_[slot] = std::move(value);
        changedSlots_ |= bit(slot);
        context->objectDidChange(*this, slot, old);
    } else {
        slots_[slot] = std::move(value);
        changedSlots_ |= bit(slot);
    }
    // Runs after the value and its bit are in place, so a hook that reads the slot sees the new
    // value.
    didSetSlot(slot);
}

std::optional<std::string> ManagedObject::textSlot(std::size_t slot) const {
    // The typed getters return absent both for null and for a value of another kind.
    if (const auto* s = slotValue(slot).ifString()) return *s;
    return std::nullopt;
}
void ManagedObject::setTextSlot(std::size_t slot, std::optional<std::string> value) {
    setSlotValue(slot, value ? Value(std::move(*value)) : Value());
}

std::optional<Date> ManagedObject::dateSlot(std::size_t slot) const {
    if (const auto* d = slotValue(slot).ifDate()) return *d;
    return std::nullopt;
}
void ManagedObject::setDateSlot(std::size_t slot, std::optional<Date> value) {
    setSlotValue(slot, value ? Value(*value) : Value());
}

std::optional<double> ManagedObject::doubleSlot(std::size_t slot) const { return slotValue(slot).number(); }
void ManagedObject::setDoubleSlot(std::size_t slot, std::optional<double> value) {
    setSlotValue(slot, value ? Value(*value) : Value());
}

std::optional<std::int64_t> ManagedObject::integerSlot(std::size_t slot) const {
    const Value& v = slotValue(slot);
    // Any numeric value counts here and is converted through integerValue.
    if (!v.isNumber()) return std::nullopt;
    return v.integerValue();
}
void ManagedObject::setIntegerSlot(std::size_t slot, std::optional<std::int64_t> value) {
    setSlotValue(slot, value ? Value(static_cast<long long>(*value)) : Value());
}

std::optional<bool> ManagedObject::booleanSlot(std::size_t slot) const {
    const Value& v = slotValue(slot);
    if (!v.isNumber()) return std::nullopt;
    return v.boolValue();
}
void ManagedObject::setBooleanSlot(std::size_t slot, std::optional<bool> value) {
    setSlotValue(slot, value ? Value(*value) : Value());
}

std::optional<Color> ManagedObject::colorSlot(std::size_t slot) const {
    const auto* data = slotValue(slot).ifData();
    if (!data) return std::nullopt;
    // Decodes the stored archive; data that does not decode reads as no colour.
    auto color = ColorToDataTransformer::reverseTransformedValue(*data);
    if (!color) return std::nullopt;
    return *color;
}
void ManagedObject::setColorSlot(std::size_t slot, std::optional<Color> value) {
    setSlotValue(slot, value ? Value(ColorToDataTransformer::transformedValue(*value)) : Value());
}

std::optional<Value::Data> ManagedObject::dataSlot(std::size_t slot) const {
    if (const auto* d = slotValue(slot).ifData()) return *d;
    return std::nullopt;
}
void ManagedObject::setDataSlot(std::size_t slot, std::optional<Value::Data> value) {
    setSlotValue(slot, value ? Value(std::move(*value)) : Value());
}

// A column slot holds the destination's primary key. Its column is found by subtracting the
// attribute count: with 4 attributes, slot 5 is columns()[1]. The result is null when the slot
// holds no key or the context is gone.
std::shared_ptr<ManagedObject> ManagedObject::toOneSlot(std::size_t slot) const {
    const auto* key = slotValue(slot).ifInteger();
    if (!key) return nullptr;
    auto context = context_.lock();
    if (!context) return nullptr;
    const auto& column = entity_->columns().at(slot - entity_->attributes().size());
    return context->objectWithID(ObjectID{column.destination, *key});
}

// Only an object of the column's destination entity, in the same context, can be linked; a refused
// link is logged and leaves the slot as it was. Passing null clears the link.
void ManagedObject::setToOneSlot(std::size_t slot, const ManagedObject* object) {
    const auto& column = entity_->columns().at(slot - entity_->attributes().size());
    if (object) {
        if (&object->entityDescription() != column.destination) {
            Log::error("{}.{} cannot hold a {}", entity_->name(), column.name, object->entityName());
            return;
        }
        if (object->context_.lock() != context_.lock()) {
            Log::error("{}.{}: the object belongs to another context", entity_->name(), column.name);
            return;
        }
    }
    setSlotValue(slot, object ? Value(static_cast<long long>(object->primaryKey_)) : Value());
}

// Queried each time: the first object whose inverse column holds this object's key, or null.
std::shared_ptr<ManagedObject> ManagedObject::toOneInverse(std::size_t relationship) const {
    auto context = context_.lock();
    if (!context) return nullptr;
    auto holders = context->fetchInverse(*this, entity_->relationships().at(relationship));
    return holders.empty() ? nullptr : holders.front();
}

void ManagedObject::setToOneInverse(std::size_t relationship, const ManagedObject* object) {
    const auto& r = entity_->relationships().at(relationship);
    const auto* column = r.destination->columnNamed(r.inverseColumn);
    auto context = context_.lock();
    // An unknown inverse column, a missing context or a wrong object leaves every holder
    // unchanged.
    if (!context || !column) return;
    if (object && (&object->entityDescription() != r.destination || object->context_.lock() != context)) {
        Log::error("{}.{} cannot hold that object", entity_->name(), r.name);
        return;
    }
    // One-to-one: the previous holder lets go before the new one takes hold.
    for (const auto& holder : context->fetchInverse(*this, r))
        if (holder.get() != object) holder->setSlotValue(column->slot, Value());
    // If the object already held this key, the loop skipped it and this write stores an equal
    // value, so it records no change.
    if (object)
        const_cast<ManagedObject*>(object)->setSlotValue(column->slot,
                                                         Value(static_cast<long long>(primaryKey_)));
}

// Queried on each call; empty without a live context.
std::vector<std::shared_ptr<ManagedObject>> ManagedObject::toMany(std::size_t relationship) const {
    auto context = context_.lock();
    if (!context) return {};
    return context->fetchInverse(*this, entity_->relationships().at(relationship));
}

std::int64_t ManagedObject::toManyCount(std::size_t relationship) const {
    auto context = context_.lock();
    if (!context) return 0;
    return context->countInverse(*this, entity_->relationships().at(relationship));
}

void ManagedObject::addToMany(std::size_t relationship, ManagedObject* object) {
    if (!object) return;
    const auto& r = entity_->relationships().at(relationship);
    const auto* column = r.destination->columnNamed(r.inverseColumn);
    if (!column || &object->entityDescription() != r.destination ||
        object->context_.lock() != context_.lock()) {
        Log::error("{}.{} cannot hold that object", entity_->name(), r.name);
        return;
    }
    // Sets the object's back column to this object's key. Because that column holds a single key,
    // the object leaves any previous owner's collection.
    object->setSlotValue(column->slot, Value(static_cast<long long>(primaryKey_)));
}

void ManagedObject::removeFromMany(std::size_t relationship, ManagedObject* object) {
    if (!object) return;
    const auto& r = entity_->relationships().at(relationship);
    const auto* column = r.destination->columnNamed(r.inverseColumn);
    if (!column || &object->entityDescription() != r.destination) return;
    const auto* key = object->slotValue(column->slot).ifInteger();
    // Clears the back column only when it points at this object, so removing an object that
    // another owner holds does nothing.
    if (key && *key == primaryKey_) object->setSlotValue(column->slot, Value());
}

// Reads attributes only; a relationship name logs a warning and reads as null.
Value ManagedObject::valueForKey(std::string_view key) const {
    const auto* attribute = entity_->attributeNamed(key);
    if (!attribute) {
        Log::warning("{} has no attribute {}", entity_->name(), key);
        return Value();
    }
    return slotValue(attribute->slot);
}

// Returns false and stores nothing for an unknown name or for a value that normalised rejects,
// such as text for a double attribute.
bool ManagedObject::setValueForKey(std::string_view key, const Value& value) {
    const auto* attribute = entity_->attributeNamed(key);
    if (!attribute) {
        Log::warning("{} has no attribute {}", entity_->name(), key);
        return false;
    }
    auto stored = normalised(attribute->type, value);
    if (!stored) {
        Log::warning("{}.{} ({}) cannot hold {}", entity_->name(), key, attributeTypeName(attribute->type),
                     value.describe());
        return false;
    }
    setSlotValue(attribute->slot, std::move(*stored));
    return true;
}

std::shared_ptr<ManagedObject> ManagedObject::objectForKey(std::string_view name) const {
    const auto& relationships = entity_->relationships();
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        const auto& r = relationships[i];
        if (r.name != name) continue;
        // A to-many name breaks out to the warning and returns null, just as an unknown name does.
        if (r.toMany) break;
        return r.storage == RelationshipDescription::Storage::Column ? toOneSlot(r.slot) : toOneInverse(i);
    }
    Log::warning("{} has no to-one relationship {}", entity_->name(), name);
    return nullptr;
}

bool ManagedObject::setObjectForKey(std::string_view name, const std::shared_ptr<ManagedObject>& object) {
    const auto& relationships = entity_->relationships();
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        const auto& r = relationships[i];
        if (r.name != name) continue;
        if (r.toMany) break;
        // An object of the wrong entity is refused here without a log; the setters below make the
        // remaining checks.
        if (object && &object->entityDescription() != r.destination) return false;
        if (r.storage == RelationshipDescription::Storage::Column)
            setToOneSlot(r.slot, object.get());
        else
            setToOneInverse(i, object.get());
        return true;
    }
    Log::warning("{} has no to-one relationship {}", entity_->name(), name);
    return false;
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObject::objectsForKey(std::string_view name) const {
    const auto& relationships = entity_->relationships();
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].name != name) continue;
        if (relationships[i].toMany) return toMany(i);
        // A to-one name yields a list of zero or one object.
        auto one = objectForKey(name);
        if (one) return {one};
        return {};
    }
    Log::warning("{} has no relationship {}", entity_->name(), name);
    return {};
}

// Reads only the stored key, without fetching the destination. Inverse and to-many relationships
// give an empty ObjectID.
ObjectID ManagedObject::objectIDForKey(std::string_view name) const {
    const auto* r = entity_->relationshipNamed(name);
    if (!r || r->toMany || r->storage != RelationshipDescription::Storage::Column) return {};
    const auto* key = slotValue(r->slot).ifInteger();
    if (!key) return {};
    return ObjectID{r->destination, *key};
}

// Saves the context at once so the new id is stored. A failed save is logged, and the id is still
// returned. Entities without a uniqueID attribute get an empty string.
std::string ManagedObject::createUniqueID() {
    if (!entity_->hasAttribute("uniqueID")) return {};
    std::string uniqueID = makeUniqueID();
    setValueForKey("uniqueID", Value(uniqueID));
    if (auto context = context_.lock()) {
        auto status = context->save();
        if (!status) Log::warning("createUniqueID: save failed: {}", status.error().describe());
    }
    return uniqueID;
}

// An existing non-empty uniqueID is reused; otherwise one is created and saved, so this call may
// write to the store. Entities without a uniqueID attribute get an empty id.
SyncObject ManagedObject::syncObject() {
    std::string uniqueID;
    if (!entity_->hasAttribute("uniqueID")) return SyncObject{uniqueID, objectID()};
    const Value current = valueForKey("uniqueID");
    if (const auto* text = current.ifString()) uniqueID = *text;
    if (uniqueID.empty()) uniqueID = createUniqueID();
    return SyncObject{uniqueID, objectID()};
}

} // namespace velmora
