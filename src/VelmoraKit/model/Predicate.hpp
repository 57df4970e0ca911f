#pragma once

#include "Platform/Result.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/model/ObjectID.hpp"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

class EntityDescription;
class ManagedObject;

// A filter over the objects of one entity, built from parts rather than parsed from text, so that
// no outside text ever becomes part of a query: key paths are checked against the entity's schema
// metadata, values are bound as parameters.
//
// A key path names an attribute or a to-one relationship, optionally through to-one relationships
// ("track.onMap"). Comparisons follow the store's rules: absent (nil) equals only nil, "!=" is true
// between nil and a value, ordering comparisons with nil are false. Texts compare by their bytes,
// or ASCII case-insensitively when asked.
class Predicate {
  public:
    enum class Operator {
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        Contains,
        BeginsWith,
        In
    };
    using Operand = std::variant<Value, ObjectID, std::vector<Value>>;

    struct Node {
        enum class Kind { True, Compare, And, Or, Not };
        Kind kind = Kind::True;
        std::string keyPath;
        Operator op = Operator::Equal;
        Operand operand;
        bool caseInsensitive = false;
        std::vector<std::shared_ptr<const Node>> children;
    };

    // Matches everything.
    Predicate();

    // "key == value"; a null Value means "key == nil".
    static Predicate equal(std::string keyPath, Value value);
    // "relationship == object" (nil when `object` is null).
    static Predicate equal(std::string keyPath, const ManagedObject* object);
    static Predicate equal(std::string keyPath, ObjectID object);
    static Predicate notEqual(std::string keyPath, Value value);
    static Predicate isNil(std::string keyPath) { return equal(std::move(keyPath), Value()); }
    static Predicate notNil(std::string keyPath) { return notEqual(std::move(keyPath), Value()); }
    static Predicate compare(std::string keyPath, Operator op, Value value, bool caseInsensitive = false);
    // lower <= key <= upper.
    static Predicate between(std::string keyPath, Value lower, Value upper);
    static Predicate in(std::string keyPath, std::vector<Value> values);
    static Predicate contains(std::string keyPath, std::string text, bool caseInsensitive = true);

    friend Predicate operator&&(const Predicate& a, const Predicate& b);
    friend Predicate operator||(const Predicate& a, const Predicate& b);
    friend Predicate operator!(const Predicate& a);

    const Node& root() const { return *root_; }
    bool matchesEverything() const { return root_->kind == Node::Kind::True; }

    // Checks every key path against `entity`; an error names the key and the entity.
    Status validate(const class EntityDescription& entity) const;
    // Evaluates against an object in memory (loading faults on the way).
    bool evaluate(const ManagedObject& object) const;
    // A readable rendering for logs: (date >= 2023-... AND uniqueID == "...").
    std::string description() const;

  private:
    explicit Predicate(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
    std::shared_ptr<const Node> root_;
};

// How a fetch orders its result. Plain comparison orders numbers and dates by value and texts by
// their bytes; case-insensitive comparison orders texts ignoring case (then by bytes).
struct SortDescriptor {
    enum class Comparison { Plain, CaseInsensitive };
    std::string key;
    bool ascending = true;
    Comparison comparison = Comparison::Plain;
};

// Compares two stored values with the store's ordering (absent first, then by value).
int compareValues(const Value& a, const Value& b, SortDescriptor::Comparison comparison);

struct FetchRequest {
    const EntityDescription* entity = nullptr;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    std::size_t fetchLimit = 0; // 0: no limit

    FetchRequest() = default;
    explicit FetchRequest(const EntityDescription& e, Predicate p = {}, std::vector<SortDescriptor> s = {})
        : entity(&e), predicate(std::move(p)), sortDescriptors(std::move(s)) {}
};

} // namespace velmora
