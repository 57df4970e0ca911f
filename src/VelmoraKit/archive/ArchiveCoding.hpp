#pragma once

#include <concepts>
#include <optional>
#include <string_view>

namespace velmora {

class KeyedArchiver;
class KeyedUnarchiver;

// How a class is written to and read from a keyed archive. A record class provides
//
//     static constexpr std::string_view kArchiveClassName = "VelmoraKit.CoursePointData";
//     void encodeWithCoder(KeyedArchiver& coder) const;          // its keys in encoding order
//     static std::optional<T> initWithCoder(KeyedUnarchiver& coder);
//
// and needs nothing else. A type that cannot carry these members (the colour) specialises
// ArchiveCoding instead. `decode` returning no value without failing the coder makes the read
// fail with a generic message; a record with a specific complaint calls coder.failWithError().
template <class T> struct ArchiveCoding; // no coding unless the class provides one

template <class T>
concept HasArchiveMembers = requires(const T& value, KeyedArchiver& archiver, KeyedUnarchiver& unarchiver) {
    { T::kArchiveClassName } -> std::convertible_to<std::string_view>;
    value.encodeWithCoder(archiver);
    { T::initWithCoder(unarchiver) } -> std::same_as<std::optional<T>>;
};

template <HasArchiveMembers T> struct ArchiveCoding<T> {
    static constexpr std::string_view className = T::kArchiveClassName;
    static void encode(const T& value, KeyedArchiver& coder) { value.encodeWithCoder(coder); }
    static std::optional<T> decode(KeyedUnarchiver& coder) { return T::initWithCoder(coder); }
};

template <class T>
concept KeyedArchivable = requires(const T& value, KeyedArchiver& archiver, KeyedUnarchiver& unarchiver) {
    { ArchiveCoding<T>::className } -> std::convertible_to<std::string_view>;
    ArchiveCoding<T>::encode(value, archiver);
    { ArchiveCoding<T>::decode(unarchiver) } -> std::same_as<std::optional<T>>;
};

} // namespace velmora
