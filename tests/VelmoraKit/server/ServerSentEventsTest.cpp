/*
 * Checks the server-sent events parser by feeding each stream whole and in small cuts and
 * expecting the same events and the same error every time. The helper builds a parser with a line
 * bound and an event bound, passes it pieces until feed returns false, and collects each data
 * payload the handler receives. After the loop it reads error(). A second test shows that a
 * handler returning false ends the parse without setting an error.
 */
#include "VelmoraKit/server/detail/ServerSentEvents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmora::detail::ServerSentEvents;

namespace {

struct Outcome {
    std::vector<std::string> events;
    bool ok = true;
    std::string error;
};

// Feeds `text` in pieces of `pieceBytes` (0: whole).
Outcome parse(const std::string& text, std::size_t pieceBytes, std::size_t maxLine = 64,
              std::size_t maxEvent = 128) {
    ServerSentEvents parser(maxLine, maxEvent);
    Outcome outcome;
    // A piece size of 0 means one piece holding the whole text; the max keeps the step at least 1,
    // so at always advances.
    const std::size_t step = pieceBytes == 0 ? std::max<std::size_t>(text.size(), 1) : pieceBytes;
    // Stops as soon as feed reports false, so bytes after an error are never offered to the
    // parser.
    for (std::size_t at = 0; at < text.size() && outcome.ok; at += step)
        outcome.ok = parser.feed(std::string_view(text).substr(at, step), [&](std::string_view data) {
            outcome.events.emplace_back(data);
            return true;
        });
    // Read once all the pieces have been fed, so a bound crossed in any piece shows up here.
    outcome.error = parser.error();
    return outcome;
}

} // namespace

// However the bytes are cut on the way, the same events come out, and the bounds hold.
TEST(ServerSentEvents, EventsAndBoundsWhateverThePieces) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> events;
        const char* error; // "" when the stream is fine
    };
    // With the defaults of 64 and 128, "data: " plus 58 bytes makes a 64-byte line and passes,
    // while 59 bytes make 65 and fail. In the event case each line is 56 bytes, so only the event
    // bound can trip: the three values joined come to 152 bytes.
    const std::vector<Case> cases = {
        {"one event", "data: {\"message\":\"friendAdded\"}\n\n", {"{\"message\":\"friendAdded\"}"}, ""},
        {"comments and keep-alives", ": connected\n\n: keep-alive\n\ndata: a\n\n", {"a"}, ""},
        {"CRLF line ends", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}, ""},
        {"lines of one event joined", "data: a\ndata: b\ndata:c\n\n", {"a\nb\nc"}, ""},
        {"other fields skipped", "event: x\nid: 7\nretry: 10\ndata: a\n\n", {"a"}, ""},
        {"an unfinished event is not handed out", "data: a\n\ndata: b\n", {"a"}, ""},
        {"a line at its bound", "data: " + std::string(58, 'x') + "\n\n", {std::string(58, 'x')}, ""},
        {"a line past its bound",
         "data: " + std::string(59, 'x') + "\n\n",
         {},
         "a line longer than 64 bytes"},
        {"an endless line", std::string(1000, 'x'), {}, "a line longer than 64 bytes"},
        {"an event past its bound",
         "data: " + std::string(50, 'y') + "\ndata: " + std::string(50, 'y') +
             "\ndata: " + std::string(50, 'y') + "\n\n",
         {},
         "an event longer than 128 bytes"},
        {"a long comment is still a line",
         ":" + std::string(100, 'c') + "\n",
         {},
         "a line longer than 64 bytes"},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 2 bytes cut inside field names, inside CRLF pairs and between the two
        // line ends that close an event.
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const auto outcome = parse(c.text, piece);
            EXPECT_EQ(outcome.events, c.events);
            EXPECT_EQ(outcome.error, c.error);
            EXPECT_EQ(outcome.ok, std::string(c.error).empty());
        }
    }
}

TEST(ServerSentEvents, AHandlerStopsTheParse) {
    ServerSentEvents parser(64, 64);
    int seen = 0;
    // The handler returns false on its first call, when seen becomes 1, so feed returns false and
    // the second event in the same buffer is never handed out. Stopping is not an error, so
    // error() stays empty.
    EXPECT_FALSE(parser.feed("data: a\n\ndata: b\n\n", [&](std::string_view) { return ++seen < 1; }));
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(parser.error(), "");
    // Once stopped, the parser hands out nothing more: this handler would accept, yet it is never
    // called and feed still returns false.
    EXPECT_FALSE(parser.feed("data: c\n\n", [&](std::string_view) { return ++seen > 0; }));
    EXPECT_EQ(seen, 1);
}
