#pragma once

#include "Platform/Date.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/archive/Color.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/model/ObjectID.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ManagedObjectContext;

// What a context hands to an entity's constructor; only contexts make objects.
struct ObjectInit {
    const EntityDescription* entity = nullptr;
    std::int64_t primaryKey = 0;
    std::weak_ptr<ManagedObjectContext> context;
};

// One stored object: the values of its entity's attributes and to-one links, owned by one
// context and used only on that context's thread (the main run loop, or the context's queue).
//
// Values live in slots in the entity's column order: attributes first, then to-one columns (the
// related object's primary key). Absent is a null slot, never 0. Typed accessors of the entity
// classes and the generic by-name access below read and write the same slots, so code that copies
// "every attribute the entity declares" sees exactly what the typed code sees.
//
// An object fetched through a relationship starts as a fault and loads its row on first access;
// a fault whose row is gone reads as all-absent. Misuse (a wrong key, a wrong value type, an
// object of another context) is logged and ignored; nothing here throws.
class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
  public:
    explicit ManagedObject(const ObjectInit& init);
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const EntityDescription& entityDescription() const { return *entity_; }
    const std::string& entityName() const { return entity_->name(); }
    ObjectID objectID() const { return ObjectID{entity_, primaryKey_}; }
    // Null once the context is gone.
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const { return context_.lock(); }

    bool isInserted() const { return state_ == State::Inserted; }
    bool isUpdated() const { return state_ == State::Updated; }
    bool isDeleted() const { return state_ == State::Deleted; }
    bool hasChanges() const {
        return state_ == State::Inserted || state_ == State::Updated || state_ == State::Deleted;
    }
    bool isFault() const { return fault_; }
    // Names of the attributes and to-one columns changed since the last save.
    std::vector<std::string> changedKeys() const;

    // Attributes by name: a colour or image reads as its data. An absent value is a null Value.
    // Unknown keys read as null (and are logged).
    Value valueForKey(std::string_view key) const;
    // Numbers are converted to the attribute's kind (a boolean accepts any number); a null Value
    // clears the attribute. False (and a log line) for an unknown key or a value of another kind.
    bool setValueForKey(std::string_view key, const Value& value);

    // Relationships by name.
    std::shared_ptr<ManagedObject> objectForKey(std::string_view relationship) const;
    bool setObjectForKey(std::string_view relationship, const std::shared_ptr<ManagedObject>& object);
    std::vector<std::shared_ptr<ManagedObject>> objectsForKey(std::string_view relationship) const;
    // The identifier of the object a to-one link stored on this object points at, without loading
    // that object; null when the link is empty or stored on the other side.
    ObjectID objectIDForKey(std::string_view relationship) const;

    // Makes a new upper-case UUID, writes it to `uniqueID`, saves the context (a failed save is
    // ignored) and returns the text. Empty for entities without `uniqueID`.
    std::string createUniqueID();
    // (`uniqueID`, object identifier); an object without text in `uniqueID` gets one first.
    SyncObject syncObject();

  protected:
    std::optional<std::string> textSlot(std::size_t slot) const;
    void setTextSlot(std::size_t slot, std::optional<std::string> value);
    std::optional<Date> dateSlot(std::size_t slot) const;
    void setDateSlot(std::size_t slot, std::optional<Date> value);
    std::optional<double> doubleSlot(std::size_t slot) const;
    void setDoubleSlot(std::size_t slot, std::optional<double> value);
    std::optional<std::int64_t> integerSlot(std::size_t slot) const;
    void setIntegerSlot(std::size_t slot, std::optional<std::int64_t> value);
    std::optional<bool> booleanSlot(std::size_t slot) const;
    void setBooleanSlot(std::size_t slot, std::optional<bool> value);
    // Colours go through "ColorToDataTransformer"; bytes that do not unpack read as absent.
    std::optional<Color> colorSlot(std::size_t slot) const;
    void setColorSlot(std::size_t slot, std::optional<Color> value);
    std::optional<Value::Data> dataSlot(std::size_t slot) const;
    void setDataSlot(std::size_t slot, std::optional<Value::Data> value);

    std::shared_ptr<ManagedObject> toOneSlot(std::size_t slot) const;
    void setToOneSlot(std::size_t slot, const ManagedObject* object);
    std::shared_ptr<ManagedObject> toOneInverse(std::size_t relationship) const;
    void setToOneInverse(std::size_t relationship, const ManagedObject* object);
    std::vector<std::shared_ptr<ManagedObject>> toMany(std::size_t relationship) const;
    std::int64_t toManyCount(std::size_t relationship) const;
    void addToMany(std::size_t relationship, ManagedObject* object);
    void removeFromMany(std::size_t relationship, ManagedObject* object);

    // The slot's value (loading a fault first).
    const Value& slotValue(std::size_t slot) const;
    void setSlotValue(std::size_t slot, Value value);

    // Called after a setter changed `slot` (not for fetched, merged or undone values).
    virtual void didSetSlot(std::size_t slot);
    // Called after the slots were replaced from the store, a merge or an undo.
    virtual void didReloadValues();

    template <class T>
    static std::vector<std::shared_ptr<T>> castAll(std::vector<std::shared_ptr<ManagedObject>> all) {
        std::vector<std::shared_ptr<T>> out;
        out.reserve(all.size());
        for (auto& object : all)
            out.push_back(std::static_pointer_cast<T>(std::move(object)));
        return out;
    }

  private:
    friend class ManagedObjectContext;
    enum class State : std::uint8_t { Unchanged, Inserted, Updated, Deleted };

    void fireFault() const;

    const EntityDescription* entity_;
    std::int64_t primaryKey_;
    std::weak_ptr<ManagedObjectContext> context_;
    std::vector<Value> slots_;
    // The slot values as the store held them before the first unsaved change (conflict checks on
    // save and nothing else).
    std::unique_ptr<std::vector<Value>> snapshot_;
    std::uint64_t changedSlots_ = 0;
    State state_ = State::Unchanged;
    mutable bool fault_ = false;
    bool inStore_ = false;  // the row exists in the store as far as this context knows
    bool undoable_ = false; // the context records how to take back changes of this object
};

} // namespace velmora
