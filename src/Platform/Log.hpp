#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The log facade. Lines are plain texts ("URL %@", "import error %@"); where they go is the
// sink's business. The default sink writes warnings and errors to stderr. Never log secrets.
class Log {
  public:
    using Sink = std::function<void(LogLevel, std::string_view)>;

    static void write(LogLevel level, std::string_view message);
    // Installs a sink and returns the one it replaces.
    static Sink setSink(Sink sink);
    // The lowest level the default sink prints (Warning unless changed, e.g. by --verbose).
    static void setThreshold(LogLevel level);

    template <class... A> static void debug(fmt::format_string<A...> f, A&&... a) {
        write(LogLevel::Debug, fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A> static void info(fmt::format_string<A...> f, A&&... a) {
        write(LogLevel::Info, fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A> static void warning(fmt::format_string<A...> f, A&&... a) {
        write(LogLevel::Warning, fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A> static void error(fmt::format_string<A...> f, A&&... a) {
        write(LogLevel::Error, fmt::format(f, std::forward<A>(a)...));
    }
};

} // namespace velmora
