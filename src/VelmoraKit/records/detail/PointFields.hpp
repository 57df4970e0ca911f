#pragma once

#include "Platform/Date.hpp"

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace velmora::detail {

// One field of a point record: its archive and JSON key and where it sits in a struct.
template <class Owner, class Member> struct PointField {
    std::string_view key;
    Member Owner::*member;
};

// The sixteen measured values of a course point, in the order the value record declares them
// (which is the order they are archived in). Any struct with members of these names works:
// the value record, the archive member record's fields and the store's streamed values, so one
// list drives every copy between them.
template <class T> constexpr auto coursePointFields() {
    using D = std::optional<double>;
    return std::make_tuple(
        PointField<T, D>{"speed", &T::speed}, PointField<T, D>{"distance", &T::distance},
        PointField<T, D>{"horizontalAccuracy", &T::horizontalAccuracy},
        PointField<T, D>{"trueHeading", &T::trueHeading}, PointField<T, D>{"longitude", &T::longitude},
        PointField<T, D>{"magneticHeading", &T::magneticHeading}, PointField<T, D>{"latitude", &T::latitude},
        PointField<T, D>{"verticalAccuracy", &T::verticalAccuracy},
        PointField<T, std::optional<Date>>{"date", &T::date}, PointField<T, D>{"course", &T::course},
        PointField<T, D>{"headingAccuracy", &T::headingAccuracy},
        PointField<T, D>{"averageSpeed", &T::averageSpeed}, PointField<T, D>{"altitude", &T::altitude},
        PointField<T, D>{"timeElapsed", &T::timeElapsed}, PointField<T, D>{"glideRatio", &T::glideRatio},
        PointField<T, D>{"heartRate", &T::heartRate});
}

// The speed and altitude sample's three values in archive order.
template <class T> constexpr auto speedAltitudePointFields() {
    using D = std::optional<double>;
    return std::make_tuple(PointField<T, D>{"speed", &T::speed},
                           PointField<T, std::optional<Date>>{"date", &T::date},
                           PointField<T, D>{"altitude", &T::altitude});
}

// Calls visit(key, field of a) for every field.
template <class Fields, class T, class Visit> void forEachField(const Fields& fields, T& a, Visit&& visit) {
    std::apply([&](const auto&... field) { (visit(field.key, a.*(field.member)), ...); }, fields);
}

// Copies every field from `from` to `to` (two structs with the same member names); an absent
// value is copied as absent.
template <class FieldsTo, class FieldsFrom, class To, class From>
void copyFields(const FieldsTo& toFields, const FieldsFrom& fromFields, To& to, const From& from) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((to.*(std::get<I>(toFields).member) = from.*(std::get<I>(fromFields).member)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<FieldsTo>>{});
}

} // namespace velmora::detail
