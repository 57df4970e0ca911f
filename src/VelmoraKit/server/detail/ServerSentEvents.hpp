#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::detail {

// Splits the text of an event stream (server-sent events) into events as its bytes arrive, in
// pieces of any size: "data:" lines are joined with newlines into an event's data, a blank line
// ends the event, comment lines (":") and other fields are skipped, lines end with LF or CRLF.
//
// The peer is not trusted: a line longer than `maxLineBytes` or an event longer than
// `maxEventBytes` is refused as it arrives, before more than that bound is kept; the parser then
// takes nothing more. Work is linear in the bytes fed.
class ServerSentEvents {
  public:
    // Gets each complete event's data; returning false stops the parse (feed then returns false
    // with no error of its own).
    using EventHandler = std::function<bool(std::string_view data)>;

    ServerSentEvents(std::size_t maxLineBytes, std::size_t maxEventBytes)
        : maxLineBytes_(maxLineBytes), maxEventBytes_(maxEventBytes) {}

    // False once a bound was passed (see `error`) or the handler stopped the parse.
    bool feed(std::string_view bytes, const EventHandler& onEvent);
    // Why the stream was refused, empty when it was not.
    const std::string& error() const { return error_; }

  private:
    bool takeLine(std::string_view line, const EventHandler& onEvent);

    std::size_t maxLineBytes_, maxEventBytes_;
    std::string line_, data_, error_;
    bool hasData_ = false, stopped_ = false;
};

} // namespace velmora::detail
