/*
 * Formats a printf-style string in one pass, rebuilding each conversion's flags, width and
 * precision into a fresh C conversion. Its length modifier is chosen from the argument's variant
 * type, and `snprintf` gets one converted value. Sequential conversions and '*' fields advance one
 * shared argument counter; "n$" picks index n-1 without moving it. A mutex-guarded table maps
 * format keys to translations for `Localization`.
 */
#include "Platform/StringFormat.hpp"

#include <cstdio>
#include <mutex>

namespace velmora {

namespace {

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool isLength(char c) {
    return c == 'h' || c == 'l' || c == 'q' || c == 'L' || c == 'j' || c == 'z' || c == 't';
}

// Doubles truncate toward zero (3.9 gives 3); a text reads as 0.
std::int64_t asInteger(const FormatArg& arg) {
    if (auto i = std::get_if<std::int64_t>(&arg)) return *i;
    if (auto d = std::get_if<double>(&arg)) return static_cast<std::int64_t>(*d);
    return 0;
}

double asDouble(const FormatArg& arg) {
    if (auto d = std::get_if<double>(&arg)) return *d;
    if (auto i = std::get_if<std::int64_t>(&arg)) return static_cast<double>(*i);
    return 0.0;
}

// The conversion ("%-8.2f") is built from the caller's format one conversion at a time, so it is
// never a literal; each holds exactly one conversion of the argument's own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T> std::string cFormat(const std::string& conversion, T value) {
    // A 128-byte stack buffer serves most conversions. `snprintf` returns the full length it
    // needed, so longer output is formatted again into n+1 bytes and the trailing NUL is dropped:
    // n = 200 gives a 201-byte string resized to 200.
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
    // A negative count means `snprintf` failed; the conversion then contributes nothing.
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), conversion.c_str(), value);
    big.resize(static_cast<std::size_t>(n));
    return big;
}
#pragma GCC diagnostic pop

std::string asText(const FormatArg& arg) {
    if (auto s = std::get_if<std::string>(&arg)) return *s;
    if (auto i = std::get_if<std::int64_t>(&arg)) return std::to_string(*i);
    // Only the double case is left here: 2.5 gives "2.5", 1e20 gives "1e+20".
    return cFormat("%g", std::get<double>(arg));
}

} // namespace

std::string stringWithFormat(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t nextArg = 0;
    auto take = [&](std::size_t index) -> const FormatArg* {
        return index < args.size() ? &args[index] : nullptr;
    };

    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t start = i++;
        // "%%" writes one percent sign and consumes no argument.
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Positional argument "n$".
        std::size_t position = 0;
        std::size_t j = i;
        // Digits read ahead without committing `i`. "%2$@" finds "2" then '$', so it is positional
        // with index 1. In "%08d" no '$' follows, so `i` stays put and the digits are read again
        // as the '0' flag and width 8.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9')
            position = position * 10 + static_cast<std::size_t>(format[j++] - '0');
        const bool positional = j > i && j < format.size() && format[j] == '$' && position > 0;
        if (positional) i = j + 1;

        std::string conversion = "%";
        while (i < format.size() && isFlag(format[i]))
            conversion += format[i++];
        if (i < format.size() && format[i] == '*') {
            // A '*' width takes the next sequential argument even in a positional conversion; a
            // missing one becomes 0.
            const FormatArg* width = take(nextArg++);
            conversion += std::to_string(width ? asInteger(*width) : 0);
            ++i;
        } else {
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                conversion += format[i++];
        }
        if (i < format.size() && format[i] == '.') {
            conversion += format[i++];
            if (i < format.size() && format[i] == '*') {
                const FormatArg* precision = take(nextArg++);
                conversion += std::to_string(precision ? asInteger(*precision) : 0);
                ++i;
            } else {
                while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                    conversion += format[i++];
            }
        }
        // "%ld", "%hd" and "%d" all format alike, because "ll" is appended later from the
        // argument's type.
        while (i < format.size() && isLength(format[i]))
            ++i; // lengths are implied by the argument
        // A conversion cut off by the end of the format is copied through from its '%' unchanged.
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        const char letter = format[i++];
        const FormatArg* arg = take(positional ? position - 1 : nextArg++);
        switch (letter) {
        case '@':
        case 's':
            // Without an argument the conversion writes nothing at all.
            if (arg) {
                // Width and precision apply to the text as C's "%s" would apply them.
                conversion += 's';
                // The `c_str` pointer belongs to a temporary that lives until the end of this full
                // expression, which covers the `snprintf` calls. "%.3@" with "abcdef" gives "abc".
                out += cFormat(conversion, asText(*arg).c_str());
            }
            break;
        case 'd':
        case 'i':
            if (arg) out += cFormat(conversion + "lld", static_cast<long long>(asInteger(*arg)));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (arg)
                out += cFormat(conversion + "ll" + letter, static_cast<unsigned long long>(asInteger(*arg)));
            break;
        case 'c':
            if (arg) out += cFormat(conversion + 'c', static_cast<int>(asInteger(*arg)));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (arg) out += cFormat(conversion + letter, asDouble(*arg));
            break;
        default:
            // The unknown letter and everything since '%' are copied verbatim: "%k" stays "%k".
            out.append(format.substr(start, i - start));
            // This undoes the increment made by the lookup above, so the next conversion gets the
            // same argument.
            if (!positional) --nextArg; // an unknown letter consumes no argument
            break;
        }
    }
    return out;
}

namespace {
std::mutex gTableMutex;
// A function-local static starts empty, so `localized` returns every key as its own text until
// `setTable` is called.
std::map<std::string, std::string, std::less<>>& table() {
    static std::map<std::string, std::string, std::less<>> t;
    return t;
}
} // namespace

std::string Localization::localized(std::string_view key) {
    std::lock_guard lock(gTableMutex);
    auto it = table().find(key);
    return it == table().end() ? std::string(key) : it->second;
}

void Localization::setTable(std::map<std::string, std::string, std::less<>> newTable) {
    std::lock_guard lock(gTableMutex);
    table() = std::move(newTable);
}

} // namespace velmora
