/*
 * Builds filters as trees of immutable, shared nodes, checks their key paths against an entity's
 * schema, tests them on objects in memory and renders them as text for logs. The factory functions
 * make single comparison leaves, and &&, || and ! wrap existing roots into new nodes without
 * copying them, so predicates can share subtrees. validate walks each key path over
 * EntityDescription, while evaluate walks it over ManagedObject through resolve. Comparisons
 * settle nil first, then use compareValues, which orders values first by kind and then by value.
 */
#include "VelmoraKit/model/Predicate.hpp"

#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/model/ManagedObject.hpp"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {
using Node = Predicate::Node;

// The node is filled in while it is still mutable and then handed out as const, so a tree never
// changes once it is built and can be shared between predicates.
std::shared_ptr<const Node> compareNode(std::string keyPath, Predicate::Operator op,
                                        Predicate::Operand operand, bool caseInsensitive) {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Compare;
    node->keyPath = std::move(keyPath);
    node->op = op;
    node->operand = std::move(operand);
    node->caseInsensitive = caseInsensitive;
    return node;
}

// Always makes exactly two children, because evaluation and description of And and Or read only
// children[0] and children[1].
std::shared_ptr<const Node> junction(Node::Kind kind, std::shared_ptr<const Node> a,
                                     std::shared_ptr<const Node> b) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->children = {std::move(a), std::move(b)};
    return node;
}

// Splits at every dot and keeps empty parts: "track.onMap" gives "track" and "onMap", "a..b" gives
// "a", "" and "b", and a path with no dot gives one part.
std::vector<std::string> splitPath(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = keyPath.find('.', start);
        parts.push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Lowers only the letters A to Z; every other byte, including those of multi-byte UTF-8, stays as
// it is.
std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The rank of a value's kind in the store's order: absent first, numbers, texts, dates, data.
int kindRank(const Value& v) {
    if (v.isNull()) return 0;
    // Integers and other numbers share one rank, so 2 and 2.5 compare by value rather than by
    // kind.
    if (v.isNumber()) return 1;
    if (v.ifString()) return 2;
    if (v.ifDate()) return 3;
    return 4;
}

// What a key path reads on an object: an attribute value, or a related object's identity.
struct Resolved {
    bool reachable = true; // false when the path runs through a missing relationship
    Value value;
    // Set only when the last part is a relationship that holds an object; it stays empty for a nil
    // relationship, which evaluateCompare treats as nil.
    std::optional<ObjectID> object;
    bool isRelationship = false;
};

// Follows the path one part at a time. An attribute on the last part yields its value; any other
// part is read as a to-one relationship, and a missing object before the end stops the walk with
// reachable false.
Resolved resolve(const ManagedObject& start, const std::string& keyPath) {
    Resolved out;
    // Keeps each related object alive while the raw pointer walks through it; reassigning it
    // releases the previous hop.
    std::shared_ptr<ManagedObject> hold;
    const ManagedObject* object = &start;
    const auto parts = splitPath(keyPath);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& entity = object->entityDescription();
        const bool last = i + 1 == parts.size();
        if (const auto* attribute = entity.attributeNamed(parts[i]); attribute && last) {
            out.value = object->valueForKey(parts[i]);
            return out;
        }
        auto related = object->objectForKey(parts[i]);
        if (last) {
            out.isRelationship = true;
            if (related) out.object = related->objectID();
            return out;
        }
        if (!related) {
            out.reachable = false;
            return out;
        }
        hold = std::move(related);
        object = hold.get();
    }
    return out;
}

// Equality for ==, != and IN. Case-insensitive texts are compared after lowering; otherwise two
// values are equal only when compareValues gives 0 and both are of the same kind, so the integer 1
// and the text "1" never match.
bool textEquals(const Value& a, const Value& b, bool caseInsensitive) {
    if (caseInsensitive && a.ifString() && b.ifString())
        return lowerASCII(*a.ifString()) == lowerASCII(*b.ifString());
    return compareValues(a, b, SortDescriptor::Comparison::Plain) == 0 && kindRank(a) == kindRank(b);
}

bool evaluateCompare(const Node& node, const ManagedObject& object) {
    const Resolved lhs = resolve(object, node.keyPath);
    // A path broken by a nil relationship matches nothing, not even == nil or !=.
    if (!lhs.reachable) return false;
    using Op = Predicate::Operator;
    // Object operands are equal when both name the same object, or when the relationship is empty
    // and the operand is the null ObjectID, as made by equal with a null pointer. Every other
    // operator gives false.
    if (const auto* id = std::get_if<ObjectID>(&node.operand)) {
        const bool same = lhs.object && *lhs.object == *id;
        const bool bothNil = !lhs.object && id->isNull();
        if (node.op == Op::Equal) return same || bothNil;
        if (node.op == Op::NotEqual) return !(same || bothNil);
        return false;
    }
    if (lhs.isRelationship) {
        // A relationship compared with a value: only nil tests make sense.
        const auto* v = std::get_if<Value>(&node.operand);
        if (!v || !v->isNull()) return false;
        if (node.op == Op::Equal) return !lhs.object;
        if (node.op == Op::NotEqual) return lhs.object.has_value();
        return false;
    }
    // IN is true when any listed value equals the attribute. A nil attribute never matches, even
    // when the list holds nil.
    if (const auto* list = std::get_if<std::vector<Value>>(&node.operand)) {
        return std::any_of(list->begin(), list->end(), [&](const Value& v) {
            return !lhs.value.isNull() && textEquals(lhs.value, v, node.caseInsensitive);
        });
    }
    const Value& rhs = std::get<Value>(node.operand);
    switch (node.op) {
    case Op::Equal:
        // Nil equals only nil: nil == nil is true and nil == 5 is false.
        if (rhs.isNull() || lhs.value.isNull()) return rhs.isNull() && lhs.value.isNull();
        return textEquals(lhs.value, rhs, node.caseInsensitive);
    case Op::NotEqual:
        // Mirrors ==: nil != 5 is true and nil != nil is false.
        if (rhs.isNull() || lhs.value.isNull()) return !(rhs.isNull() && lhs.value.isNull());
        return !textEquals(lhs.value, rhs, node.caseInsensitive);
    case Op::Contains:
    case Op::BeginsWith: {
        const auto* text = lhs.value.ifString();
        const auto* needle = rhs.ifString();
        if (!text || !needle) return false;
        // With [c] both sides are lowered. For example, "Alpine" BEGINSWITH[c] "alp" compares
        // "alpine" with "alp", and rfind at position 0 succeeds only on a prefix.
        const std::string haystack = node.caseInsensitive ? lowerASCII(*text) : *text;
        const std::string part = node.caseInsensitive ? lowerASCII(*needle) : *needle;
        return node.op == Op::Contains ? haystack.find(part) != std::string::npos
                                       : haystack.rfind(part, 0) == 0;
    }
    default:
        break;
    }
    // Ordering needs two non-nil values of the same kind, so 3 < "4" and nil < 3 are both false
    // instead of being ordered by kind rank.
    if (lhs.value.isNull() || rhs.isNull() || kindRank(lhs.value) != kindRank(rhs)) return false;
    const int c = compareValues(lhs.value, rhs,
                                node.caseInsensitive ? SortDescriptor::Comparison::CaseInsensitive
                                                     : SortDescriptor::Comparison::Plain);
    switch (node.op) {
    case Op::Less:
        return c < 0;
    case Op::LessOrEqual:
        return c <= 0;
    case Op::Greater:
        return c > 0;
    case Op::GreaterOrEqual:
        return c >= 0;
    default:
        return false;
    }
}

// And and Or short-circuit, so the right side is not resolved at all when the left side already
// decides the result.
bool evaluateNode(const Node& node, const ManagedObject& object) {
    switch (node.kind) {
    case Node::Kind::True:
        return true;
    case Node::Kind::Compare:
        return evaluateCompare(node, object);
    case Node::Kind::And:
        return evaluateNode(*node.children[0], object) && evaluateNode(*node.children[1], object);
    case Node::Kind::Or:
        return evaluateNode(*node.children[0], object) || evaluateNode(*node.children[1], object);
    case Node::Kind::Not:
        return !evaluateNode(*node.children[0], object);
    }
    return false;
}

// Repeats resolve's path walk against the schema alone. Each hop before the last must be a to-one
// relationship, the last must be an attribute or a to-one relationship, and the operand must fit
// what the path ends in.
Status validateNode(const Node& node, const EntityDescription& entity) {
    switch (node.kind) {
    case Node::Kind::True:
        return {};
    case Node::Kind::And:
    case Node::Kind::Or:
    case Node::Kind::Not:
        for (const auto& child : node.children)
            if (auto s = validateNode(*child, entity); !s) return s;
        return {};
    case Node::Kind::Compare:
        break;
    }
    const EntityDescription* current = &entity;
    const auto parts = splitPath(node.keyPath);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last && current->attributeNamed(parts[i])) {
            if (std::holds_alternative<ObjectID>(node.operand))
                return Error(node.keyPath + " of " + entity.name() + " is an attribute, not a relationship");
            return {};
        }
        const auto* r = current->relationshipNamed(parts[i]);
        // Unknown names and to-many relationships share one error.
        if (!r || r->toMany) return Error("unknown key " + node.keyPath + " for entity " + entity.name());
        if (last) {
            if (const auto* v = std::get_if<Value>(&node.operand); v && !v->isNull())
                return Error(node.keyPath + " of " + entity.name() +
                             " is a relationship: compare it with an object");
            // An ObjectID whose entity is unset, such as the null one, passes; one whose entity is
            // set must match the relationship's destination.
            if (const auto* id = std::get_if<ObjectID>(&node.operand);
                id && id->entity && id->entity != r->destination)
                return Error(node.keyPath + " of " + entity.name() + " holds " + r->destinationName +
                             " objects");
            return {};
        }
        current = r->destination;
    }
    return {};
}

const char* operatorText(Predicate::Operator op) {
    switch (op) {
    case Predicate::Operator::Equal:
        return "==";
    case Predicate::Operator::NotEqual:
        return "!=";
    case Predicate::Operator::Less:
        return "<";
    case Predicate::Operator::LessOrEqual:
        return "<=";
    case Predicate::Operator::Greater:
        return ">";
    case Predicate::Operator::GreaterOrEqual:
        return ">=";
    case Predicate::Operator::Contains:
        return "CONTAINS";
    case Predicate::Operator::BeginsWith:
        return "BEGINSWITH";
    case Predicate::Operator::In:
        return "IN";
    }
    return "?";
}

// And and Or are wrapped in parentheses and Not is a prefix. For example, !(isNil("a") ||
// notNil("b")) renders as "NOT (a == nil OR b != nil)".
std::string describeNode(const Node& node) {
    switch (node.kind) {
    case Node::Kind::True:
        return "TRUEPREDICATE";
    case Node::Kind::And:
        return "(" + describeNode(*node.children[0]) + " AND " + describeNode(*node.children[1]) + ")";
    case Node::Kind::Or:
        return "(" + describeNode(*node.children[0]) + " OR " + describeNode(*node.children[1]) + ")";
    case Node::Kind::Not:
        return "NOT " + describeNode(*node.children[0]);
    case Node::Kind::Compare:
        break;
    }
    std::string operand;
    if (const auto* v = std::get_if<Value>(&node.operand))
        operand = v->isNull() ? "nil" : v->describe();
    else if (const auto* id = std::get_if<ObjectID>(&node.operand))
        operand = id->description();
    else {
        operand = "{";
        for (const auto& item : std::get<std::vector<Value>>(node.operand))
            operand += (operand.size() > 1 ? ", " : "") + item.describe();
        operand += "}";
    }
    // A case-insensitive comparison shows [c] after its operator, as in "name CONTAINS[c] ...".
    return node.keyPath + " " + operatorText(node.op) + (node.caseInsensitive ? "[c] " : " ") + operand;
}
} // namespace

// A default Node has kind True, so a new predicate matches everything.
Predicate::Predicate() : root_(std::make_shared<Node>()) {}

Predicate Predicate::equal(std::string keyPath, Value value) {
    return Predicate(compareNode(std::move(keyPath), Operator::Equal, std::move(value), false));
}
// A null pointer becomes the null ObjectID, which evaluateCompare matches against an empty
// relationship.
Predicate Predicate::equal(std::string keyPath, const ManagedObject* object) {
    return Predicate(
        compareNode(std::move(keyPath), Operator::Equal, object ? object->objectID() : ObjectID{}, false));
}
Predicate Predicate::equal(std::string keyPath, ObjectID object) {
    return Predicate(compareNode(std::move(keyPath), Operator::Equal, object, false));
}
Predicate Predicate::notEqual(std::string keyPath, Value value) {
    return Predicate(compareNode(std::move(keyPath), Operator::NotEqual, std::move(value), false));
}
Predicate Predicate::compare(std::string keyPath, Operator op, Value value, bool caseInsensitive) {
    return Predicate(compareNode(std::move(keyPath), op, std::move(value), caseInsensitive));
}
// A nil bound makes the range match nothing, because any ordering against nil is false.
Predicate Predicate::between(std::string keyPath, Value lower, Value upper) {
    return compare(keyPath, Operator::GreaterOrEqual, std::move(lower)) &&
           compare(keyPath, Operator::LessOrEqual, std::move(upper));
}
Predicate Predicate::in(std::string keyPath, std::vector<Value> values) {
    return Predicate(compareNode(std::move(keyPath), Operator::In, std::move(values), false));
}
Predicate Predicate::contains(std::string keyPath, std::string text, bool caseInsensitive) {
    return Predicate(
        compareNode(std::move(keyPath), Operator::Contains, Value(std::move(text)), caseInsensitive));
}

// A side that matches everything is dropped rather than wrapped, so chaining onto a default
// Predicate adds no node; || has no such shortcut.
Predicate operator&&(const Predicate& a, const Predicate& b) {
    if (a.matchesEverything()) return b;
    if (b.matchesEverything()) return a;
    return Predicate(junction(Node::Kind::And, a.root_, b.root_));
}
Predicate operator||(const Predicate& a, const Predicate& b) {
    return Predicate(junction(Node::Kind::Or, a.root_, b.root_));
}
Predicate operator!(const Predicate& a) {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Not;
    node->children = {a.root_};
    return Predicate(node);
}

Status Predicate::validate(const EntityDescription& entity) const { return validateNode(*root_, entity); }
bool Predicate::evaluate(const ManagedObject& object) const { return evaluateNode(*root_, object); }
std::string Predicate::description() const { return describeNode(*root_); }

// Values are ordered by kind rank first, so any nil sorts before any number and any number before
// any text; within one kind they are ordered by value.
int compareValues(const Value& a, const Value& b, SortDescriptor::Comparison comparison) {
    const int ra = kindRank(a), rb = kindRank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
    case 0:
        return 0;
    case 1: {
        // Two integers compare exactly; any other pair of numbers goes through doubleValue, so 2
        // against 2.5 gives -1.
        if (a.ifInteger() && b.ifInteger()) {
            const auto x = *a.ifInteger(), y = *b.ifInteger();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.doubleValue(), y = b.doubleValue();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
        const auto& x = *a.ifString();
        const auto& y = *b.ifString();
        // Texts that are equal ignoring case fall back to byte order, so "ABC" against "abc" gives
        // -1 and the order stays total.
        if (comparison == SortDescriptor::Comparison::CaseInsensitive) {
            const int c = lowerASCII(x).compare(lowerASCII(y));
            if (c != 0) return sign(c);
        }
        return sign(x.compare(y));
    }
    case 3: {
        const auto x = *a.ifDate(), y = *b.ifDate();
        // Only operator< is needed on dates, applied in both directions.
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default: {
        const auto& x = *a.ifData();
        const auto& y = *b.ifData();
        // Equal bytes give 0; otherwise the bytes are compared lexicographically, and a proper
        // prefix sorts first.
        if (x == y) return 0;
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()) ? -1 : 1;
    }
    }
}

} // namespace velmora
