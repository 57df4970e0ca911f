#pragma once

#include "Platform/Date.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

// A property-list value: what the key-value settings stores hold, what notifications carry and
// what a keyed archive's plain members are. Readers follow the settings rules: a value of an
// unexpected type reads as the type's zero value (false, 0) or as absent.
class Value {
  public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    enum class Type { Null, Bool, Integer, Double, String, Date, Data, Array, Dictionary };

    Value() = default;
    Value(bool v) : v_(v) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(velmora::Date v) : v_(v) {}
    Value(Data v) : v_(std::move(v)) {}
    Value(Array v) : v_(std::move(v)) {}
    Value(Dictionary v) : v_(std::move(v)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isNumber() const {
        return type() == Type::Integer || type() == Type::Double || type() == Type::Bool;
    }

    // Strict access: the value if it has exactly this type, otherwise nullptr.
    const bool* ifBool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* ifInteger() const { return std::get_if<std::int64_t>(&v_); }
    const double* ifDouble() const { return std::get_if<double>(&v_); }
    const std::string* ifString() const { return std::get_if<std::string>(&v_); }
    const velmora::Date* ifDate() const { return std::get_if<velmora::Date>(&v_); }
    const Data* ifData() const { return std::get_if<Data>(&v_); }
    const Array* ifArray() const { return std::get_if<Array>(&v_); }
    const Dictionary* ifDictionary() const { return std::get_if<Dictionary>(&v_); }
    Array* ifArray() { return std::get_if<Array>(&v_); }
    Dictionary* ifDictionary() { return std::get_if<Dictionary>(&v_); }

    // Lenient number readers: booleans and both number kinds convert; anything else is 0.
    bool boolValue() const;
    std::int64_t integerValue() const; // doubles truncate toward zero
    double doubleValue() const;
    // A number of any kind as a double, or absent for non-numbers.
    std::optional<double> number() const;

    // Dictionary member or a null value when absent or not a dictionary.
    const Value& operator[](const std::string& key) const;

    friend bool operator==(const Value&, const Value&) = default;

    // A short human-readable rendering for logs and the command line.
    std::string describe() const;

  private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, velmora::Date, Data, Array,
                 Dictionary>
        v_;
};

} // namespace velmora
