#include "Velmora/maps/TileFetcher.hpp"
#include "support/LoopbackTileServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace velmora {
namespace {

using testing::LoopbackTileServer;

TileResponse fetchOne(TileFetcher& fetcher, const std::string& url) {
    std::promise<TileResponse> promise;
    auto answer = promise.get_future();
    fetcher.fetch(url, [&](TileResponse&& response) { promise.set_value(std::move(response)); });
    // Far beyond every bound below: a fetch still running then is the fault under test.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer for " << url;
        fetcher.cancelAll();
    }
    return answer.get();
}

// A hostile server cannot make a request hold memory or time without bound: every answer is
// refused as it passes its size bound, all answers together share a budget, and a server that
// trickles bytes is cut off by the low-speed bound or by the deadline, whichever comes first.
TEST(TileFetcherLimits, EveryAnswerIsBoundedInSizeAndTime) {
    LoopbackTileServer server;
    struct Case {
        const char* name;
        TileFetcher::Limits limits;
        const char* action;
        const char* refusal;
    };
    TileFetcher::Limits deadline;
    deadline.deadlineSeconds = 2;
    deadline.lowSpeedBytesPerSecond = 1;
    deadline.lowSpeedSeconds = 60;
    TileFetcher::Limits lowSpeed;
    lowSpeed.lowSpeedBytesPerSecond = 100;
    lowSpeed.lowSpeedSeconds = 2;
    TileFetcher::Limits budget;
    budget.inFlightBudgetBytes = std::size_t{1} << 20;
    const std::vector<Case> cases = {
        {"an endless body", {}, "huge", "the answer is larger than 4 MB"},
        {"an announced gigabyte", {}, "huge-announced", "the answer is larger than 4 MB"},
        {"the budget of all answers", budget, "huge", "the answers in flight hold more than 1 MB"},
        {"2 bytes a second, past the deadline", deadline, "trickle", "timed out"},
        {"2 bytes a second, below the low speed", lowSpeed, "trickle", "too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.rule("/tile", c.action);
        TileFetcher fetcher(c.limits);
        const auto response = fetchOne(fetcher, server.baseURL() + "/tile/1/2/3.png");
        ASSERT_TRUE(response.transportError);
        EXPECT_NE(response.transportError->find(c.refusal), std::string::npos) << *response.transportError;
        EXPECT_TRUE(response.body.empty());
    }
    // The refusal comes while the body arrives: the endless one was cut off after a few MB (the
    // socket buffers hold some more), not after 32 MB were taken in.
    server.reset();
    server.rule("/tile", "huge");
    TileFetcher fetcher;
    (void)fetchOne(fetcher, server.baseURL() + "/tile/1/2/3.png");
    EXPECT_LT(server.stats().bytesSent, 24l << 20);

    // Within the bounds a tile comes whole.
    server.reset();
    const auto tile = fetchOne(fetcher, server.baseURL() + "/tile/1/2/3.png");
    EXPECT_FALSE(tile.transportError);
    EXPECT_EQ(tile.status, 200);
    EXPECT_GT(tile.body.size(), 8u);
}

} // namespace
} // namespace velmora
