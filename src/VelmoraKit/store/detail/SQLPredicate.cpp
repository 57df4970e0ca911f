/*
 * Compiles a predicate tree into the text of an SQL condition. compileNode walks the NOT, AND and
 * OR nodes. For each comparison, compilePath follows the dotted key path through to-one
 * relationships, nesting an IN subquery per step, and compareColumn writes the test on the final
 * column. Every literal is appended to the shared `parameters` vector and referenced as "?N", its
 * 1-based position there, so the vector must not be reordered between compiling and binding.
 */
#include "VelmoraKit/store/detail/SQLPredicate.hpp"

#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

namespace velmora::detail {

namespace {
using Node = Predicate::Node;
using Op = Predicate::Operator;

// The number is the vector's size after the push. A vector already holding two values gives "?3"
// next.
std::string parameter(std::vector<Value>& parameters, Value value) {
    parameters.push_back(std::move(value));
    return "?" + std::to_string(parameters.size());
}

// "track.name" gives {"track", "name"}. An empty key path gives one empty part, and "a..b" gives
// an empty middle part.
std::vector<std::string> splitPath(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = keyPath.find('.', start);
        parts.push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// The comparison of one column (an attribute, or a to-one column holding a primary key).
std::string compareColumn(const std::string& column, const Node& node, std::vector<Value>& parameters) {
    // Case-insensitive tests lower both sides. Null tests and object comparisons always use the
    // bare column.
    const bool ci = node.caseInsensitive;
    const std::string lhs = ci ? "lower(" + column + ")" : column;
    auto rhs = [&](Value value) {
        const std::string p = parameter(parameters, std::move(value));
        return ci ? "lower(" + p + ")" : p;
    };
    if (const auto* id = std::get_if<ObjectID>(&node.operand)) {
        // Every operator other than Equal is treated as not-equal for object operands.
        if (id->isNull()) return node.op == Op::Equal ? column + " IS NULL" : column + " IS NOT NULL";
        const std::string p = parameter(parameters, Value(static_cast<long long>(id->primaryKey)));
        // IS NOT rather than != makes a NULL column count as different from the key, as it does in
        // memory.
        return node.op == Op::Equal ? column + " = " + p : column + " IS NOT " + p;
    }
    if (const auto* list = std::get_if<std::vector<Value>>(&node.operand)) {
        // An empty list matches nothing, and "0" is false in SQLite.
        if (list->empty()) return "0";
        std::string sql = lhs + " IN (";
        for (std::size_t i = 0; i < list->size(); ++i)
            sql += (i ? ", " : "") + rhs((*list)[i]);
        return sql + ")";
    }
    const Value& value = std::get<Value>(node.operand);
    switch (node.op) {
    case Op::Equal:
        return value.isNull() ? column + " IS NULL" : lhs + " = " + rhs(value);
    case Op::NotEqual:
        // As with objects, IS NOT makes a NULL column differ from any non-null value.
        return value.isNull() ? column + " IS NOT NULL" : lhs + " IS NOT " + rhs(value);
    case Op::Less:
        return lhs + " < " + rhs(value);
    case Op::LessOrEqual:
        return lhs + " <= " + rhs(value);
    case Op::Greater:
        return lhs + " > " + rhs(value);
    case Op::GreaterOrEqual:
        return lhs + " >= " + rhs(value);
    case Op::Contains:
        // instr gives the 1-based position of the first occurrence, or 0 when absent. "= 1"
        // therefore tests a prefix: instr('track', 'tr') is 1.
        return "instr(" + lhs + ", " + rhs(value) + ") > 0";
    case Op::BeginsWith:
        return "instr(" + lhs + ", " + rhs(value) + ") = 1";
    case Op::In:
        break;
    }
    // In with a single-value operand, or any other unmatched operator, compiles to the false
    // condition "0".
    return "0";
}

Result<std::string> compilePath(const std::vector<std::string>& parts, std::size_t at,
                                const EntityDescription& entity, const Node& node,
                                std::vector<Value>& parameters) {
    const std::string& name = parts[at];
    const bool last = at + 1 == parts.size();
    // An attribute may only end a path. Any other name must be a to-one relationship, or the key
    // is refused.
    if (last && entity.attributeNamed(name)) return compareColumn(identifier(name), node, parameters);
    const auto* r = entity.relationshipNamed(name);
    if (!r || r->toMany) return Error("unknown key " + node.keyPath + " for entity " + entity.name());
    const auto& destination = *r->destination;
    // With column storage this table holds the related key. Otherwise the destination table holds
    // a column that points back here.
    const bool byColumn = r->storage == RelationshipDescription::Storage::Column;
    if (last) {
        if (byColumn) return compareColumn(identifier(name), node, parameters);
        // The link is stored on the other side (one-to-one): look for the holder.
        const std::string holders =
            "SELECT " + identifier(r->inverseColumn) + " FROM " + StoreSchema::tableName(destination);
        const auto* id = std::get_if<ObjectID>(&node.operand);
        const bool nil = !id || id->isNull();
        bool wantEqual = node.op == Op::Equal;
        if (nil) {
            // Comparing with nil when the link lives on the other side: an object has a link when
            // some destination row points back to it. Equal-to-nil is the negation of that.
            const std::string any =
                "\"pk\" IN (" + holders + " WHERE " + identifier(r->inverseColumn) + " IS NOT NULL)";
            return wantEqual ? "NOT " + any : any;
        }
        const std::string p = parameter(parameters, Value(static_cast<long long>(id->primaryKey)));
        // The destination row with that pk names, in its back-pointing column, the one object it
        // links to.
        const std::string match = "\"pk\" IN (" + holders + " WHERE \"pk\" = " + p + ")";
        return wantEqual ? match : "NOT " + match;
    }
    auto inner = compilePath(parts, at + 1, destination, node, parameters);
    if (!inner) return inner;
    // Intermediate step. For example, "track.name" from a point with column storage gives "track"
    // IN (SELECT "pk" FROM <track table> WHERE "name" = ?1).
    if (byColumn)
        return identifier(name) + " IN (SELECT \"pk\" FROM " + StoreSchema::tableName(destination) +
               " WHERE " + *inner + ")";
    return "\"pk\" IN (SELECT " + identifier(r->inverseColumn) + " FROM " +
           StoreSchema::tableName(destination) + " WHERE " + *inner + ")";
}

Result<std::string> compileNode(const Node& node, const EntityDescription& entity,
                                std::vector<Value>& parameters) {
    switch (node.kind) {
    case Node::Kind::True:
        return std::string("1");
    case Node::Kind::Not: {
        auto inner = compileNode(*node.children[0], entity, parameters);
        if (!inner) return inner;
        // A comparison with NULL is unknown in SQL and false in memory: make it false here too.
        return "NOT COALESCE((" + *inner + "), 0)";
    }
    case Node::Kind::And:
    case Node::Kind::Or: {
        auto a = compileNode(*node.children[0], entity, parameters);
        if (!a) return a;
        auto b = compileNode(*node.children[1], entity, parameters);
        if (!b) return b;
        // The parentheses keep each operand's grouping when this node sits inside another AND or
        // OR.
        return "(" + *a + (node.kind == Node::Kind::And ? " AND " : " OR ") + *b + ")";
    }
    case Node::Kind::Compare:
        break;
    }
    // Compare nodes leave the switch and compile their key path from the entity itself.
    return compilePath(splitPath(node.keyPath), 0, entity, node, parameters);
}
} // namespace

Result<std::string> compilePredicate(const Predicate& predicate, const EntityDescription& entity,
                                     std::vector<Value>& parameters) {
    // Validation runs before any SQL is built. A failure returns its error without adding to
    // `parameters`.
    if (auto s = predicate.validate(entity); !s) return s.error();
    return compileNode(predicate.root(), entity, parameters);
}

} // namespace velmora::detail
