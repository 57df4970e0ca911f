/*
 * Parses the stream as bytes arrive. feed cuts the input at each LF, keeps an unfinished tail in
 * line_ across calls, and passes each whole line to takeLine. takeLine drops a trailing CR, adds
 * data fields to data_, and on a blank line hands the joined data to the handler. The first
 * refusal or handler stop sets stopped_, so every later feed returns false at once without looking
 * at its bytes.
 */
#include "VelmoraKit/server/detail/ServerSentEvents.hpp"

namespace velmora::detail {

bool ServerSentEvents::takeLine(std::string_view line, const EventHandler& onEvent) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
        if (!hasData_) return true;
        hasData_ = false;
        const bool goOn = onEvent(data_);
        data_.clear();
        return goOn;
    }
    if (line.front() == ':' || line.rfind("data:", 0) != 0) return true; // comments, other fields
    std::string_view value = line.substr(5);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The extra 1 counts the newline that will join this value to earlier data. With a 10-byte
    // bound, data "abcde" followed by "fghij" needs 5+5+1 = 11 bytes and is refused.
    if (data_.size() + value.size() + (hasData_ ? 1 : 0) > maxEventBytes_) {
        error_ = "an event longer than " + std::to_string(maxEventBytes_) + " bytes";
        return false;
    }
    if (hasData_) data_ += '\n';
    data_ += value;
    hasData_ = true;
    return true;
}

bool ServerSentEvents::feed(std::string_view bytes, const EventHandler& onEvent) {
    if (stopped_) return false;
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (line_.size() + piece.size() > maxLineBytes_) {
            error_ = "a line longer than " + std::to_string(maxLineBytes_) + " bytes";
            stopped_ = true;
            return false;
        }
        if (newline == std::string_view::npos) {
            line_ += piece;
            break;
        }
        bool goOn = false;
        // An empty buffer means the whole line lies in this piece, so it is parsed in place with
        // no copy.
        if (line_.empty()) {
            goOn = takeLine(piece, onEvent);
        } else {
            line_ += piece;
            goOn = takeLine(line_, onEvent);
            line_.clear();
        }
        if (!goOn) {
            stopped_ = true;
            return false;
        }
        bytes.remove_prefix(newline + 1);
    }
    return true;
}

} // namespace velmora::detail
