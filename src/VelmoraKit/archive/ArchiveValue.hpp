#pragma once

#include "Platform/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// One value of a keyed archive in the shape the platform's classes archive it: numbers
// (integer, real, boolean: NSNumber), strings (NSString), dates (NSDate), data (NSData), arrays,
// sets and dictionaries of values, and objects of other classes with their named fields.
// Record classes read and write their fields through the typed calls of KeyedArchiver and
// KeyedUnarchiver; this value is for what has no record class: lists of plain values, settings
// dictionaries, and tools that show an archive's contents.
class ArchiveValue {
  public:
    enum class Kind { Null, Bool, Integer, Real, String, Date, Data, Array, Set, Dictionary, Object };
    using Bytes = std::vector<std::uint8_t>;
    using List = std::vector<ArchiveValue>;
    struct Entry; // a key and its value in a dictionary
    struct Field; // a named field of an object
    using Entries = std::vector<Entry>;
    // An object of a class without a platform meaning (a record, a colour): its class name and its
    // fields in archive order.
    struct Object {
        std::string className;
        std::vector<Field> fields;
        // The field's value, or nullptr.
        const ArchiveValue* field(std::string_view key) const;
        friend bool operator==(const Object&, const Object&) = default;
    };

    ArchiveValue() = default;
    static ArchiveValue boolean(bool value);
    static ArchiveValue integer(std::int64_t value);
    static ArchiveValue real(double value);
    static ArchiveValue string(std::string value, bool mutableString = false);
    static ArchiveValue date(Date value);
    static ArchiveValue data(Bytes value, bool mutableData = false);
    static ArchiveValue array(List members, bool mutableArray = false);
    static ArchiveValue set(List members, bool mutableSet = false);
    static ArchiveValue dictionary(Entries entries, bool mutableDictionary = false);
    static ArchiveValue object(Object value);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isNumber() const { return kind_ == Kind::Bool || kind_ == Kind::Integer || kind_ == Kind::Real; }
    // The NSMutable... variant of a string, data, collection.
    bool isMutable() const { return mutable_; }
    // The class the value archives as: "NSNumber", "NSMutableArray", an object's class; "" for null.
    std::string className() const;

    const bool* ifBool() const { return kind_ == Kind::Bool ? std::get_if<bool>(&v_) : nullptr; }
    const std::int64_t* ifInteger() const { return std::get_if<std::int64_t>(&v_); }
    const double* ifReal() const { return std::get_if<double>(&v_); }
    const std::string* ifString() const { return std::get_if<std::string>(&v_); }
    const Date* ifDate() const { return std::get_if<Date>(&v_); }
    const Bytes* ifData() const { return std::get_if<Bytes>(&v_); }
    // Members of an array or a set.
    const List* members() const { return std::get_if<List>(&v_); }
    const Entries* entries() const { return std::get_if<Entries>(&v_); }
    const Object* ifObject() const { return std::get_if<Object>(&v_); }
    // A number of any kind as a double (booleans as 1 and 0), absent for anything else.
    std::optional<double> number() const;
    // A dictionary's value under a string key, or an object's field; nullptr when absent.
    const ArchiveValue* find(std::string_view key) const;

    friend bool operator==(const ArchiveValue& a, const ArchiveValue& b) = default;

  private:
    Kind kind_ = Kind::Null;
    bool mutable_ = false;
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, Bytes, List, Entries, Object>
        v_;
};

struct ArchiveValue::Entry {
    ArchiveValue key;
    ArchiveValue value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct ArchiveValue::Field {
    std::string key;
    ArchiveValue value;
    // Stored in the object's own dictionary (numbers, booleans, bytes) rather than as a separate
    // object that the dictionary refers to.
    bool inlineValue = false;
    friend bool operator==(const Field&, const Field&) = default;
};

} // namespace velmora
