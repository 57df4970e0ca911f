/*
 * Reads SQLite columns back into Value objects according to the attribute type, and quotes schema
 * names as SQL identifiers.
 */
#include "VelmoraKit/store/detail/StoreSQL.hpp"

namespace velmora::detail {

Value valueColumn(const SQLiteStatement& row, int column, AttributeType type) {
    // NULL is tested before the type, so a NULL column of any type reads as an absent Value.
    if (row.isNull(column)) return Value();
    switch (type) {
    case AttributeType::Text:
        return Value(row.textColumn(column));
    case AttributeType::Date:
        return Value(Date::fromTimeIntervalSince1970(row.doubleColumn(column)));
    case AttributeType::Double:
        return Value(row.doubleColumn(column));
    case AttributeType::Integer:
        return Value(static_cast<long long>(row.integerColumn(column)));
    case AttributeType::Boolean:
        // Any nonzero integer reads as true, not only 1.
        return Value(row.integerColumn(column) != 0);
    case AttributeType::Colour:
    case AttributeType::Image:
        return Value(row.dataColumn(column));
    }
    // Reached only by a type value outside the listed ones, and gives an absent Value.
    return Value();
}

Value keyColumn(const SQLiteStatement& row, int column) {
    if (row.isNull(column)) return Value();
    return Value(static_cast<long long>(row.integerColumn(column)));
}

std::string identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // A double quote inside a name is doubled, the SQL escape: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace velmora::detail
