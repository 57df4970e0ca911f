#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

// A failure of infrastructure (files, SQLite, HTTP, parsers): what went wrong, where, and at
// which line or byte offset when that is known. Domain code turns it into its own convention
// (an absent value, false, a log line); the CLI prints `describe()` on stderr.
struct Error {
    Error() = default;
    Error(std::string message_, std::string file_ = {}, std::int64_t line_ = 0, std::int64_t offset_ = -1)
        : message(std::move(message_)), file(std::move(file_)), line(line_), offset(offset_) {}

    std::string message;
    std::string file;         // the file concerned, empty when none
    std::int64_t line = 0;    // 1-based line, or 0 when unknown
    std::int64_t offset = -1; // byte offset, or -1 when unknown

    std::string describe() const {
        std::string text;
        if (!file.empty()) {
            text += file;
            if (line > 0)
                text += ":" + std::to_string(line);
            else if (offset >= 0)
                text += " at byte " + std::to_string(offset);
            text += ": ";
        }
        return text + message;
    }
};

// The value of an operation that may fail: either a T or an Error. Reading the wrong side throws
// std::logic_error, which is a programming fault, never a reaction to input.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return check(), std::get<0>(state_); }
    const T& value() const& { return check(), std::get<0>(state_); }
    T&& value() && { return check(), std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const {
        if (ok()) throw std::logic_error("Result holds a value, not an error");
        return std::get<1>(state_);
    }

  private:
    void check() const {
        if (!ok()) throw std::logic_error("Result holds an error: " + std::get<1>(state_).message);
    }
    std::variant<T, Error> state_;
};

// Success or an Error, for operations that return nothing else.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : error_(std::move(error)), failed_(true) {}
    static Status success() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

  private:
    Error error_;
    bool failed_ = false;
};

} // namespace velmora
