#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmora {

// One argument of a printf-style format: an integer, a floating-point number or a text.
using FormatArg = std::variant<std::int64_t, double, std::string>;

// Formats with C printf semantics, as the system's own formats are written ("%0.1f km",
// "%02d:%02d", "%@ %@"): `%@` takes a text, every other conversion behaves as in C. Arguments of
// the other kind are converted (an integer for "%f" counts as a double, a number for "%@" is
// written as "%g" would). Positional arguments ("%2$@") are supported for translations.
// A missing argument formats as nothing; a malformed conversion is copied through.
std::string stringWithFormat(std::string_view format, std::span<const FormatArg> args);

namespace detail {
template <class T> FormatArg toFormatArg(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return FormatArg(std::int64_t{value ? 1 : 0});
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        return FormatArg(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return FormatArg(static_cast<double>(value));
    } else {
        return FormatArg(std::string(value));
    }
}
} // namespace detail

template <class... A> std::string stringWithFormat(std::string_view format, const A&... args) {
    const std::vector<FormatArg> list{detail::toFormatArg(args)...};
    return stringWithFormat(format, std::span<const FormatArg>(list));
}

// The localisation table: user-visible English texts are keys; the default table is the
// identity, so an untranslated key is its own text.
class Localization {
  public:
    static std::string localized(std::string_view key);
    static void setTable(std::map<std::string, std::string, std::less<>> table);
};

// Looks the format up in the localisation table, then formats it.
template <class... A> std::string localizedStringWithFormat(std::string_view format, const A&... args) {
    return stringWithFormat(Localization::localized(format), args...);
}

} // namespace velmora
