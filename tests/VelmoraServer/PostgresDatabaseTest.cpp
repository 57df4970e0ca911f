#include "ServerTestSupport.hpp"

#include "VelmoraServer/PostgresDatabase.hpp"

#include <condition_variable>

namespace velmora::server::testing {
namespace {

using namespace std::chrono_literals;

// Runs one transaction on every connection of the pool at once (each waits inside its work until
// all are in), and returns how many succeeded.
int transactionOnEveryConnection(Database& database) {
    std::mutex mutex;
    std::condition_variable allIn;
    std::size_t inside = 0;
    int succeeded = 0;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < PostgresDatabase::kPoolSize; ++i)
        threads.emplace_back([&] {
            const Status status = database.transaction([&](DatabaseSession& s) {
                s.exec("SELECT 1");
                std::unique_lock lock(mutex);
                ++inside;
                allIn.notify_all();
                allIn.wait_for(lock, 5s, [&] { return inside == PostgresDatabase::kPoolSize; });
            });
            std::lock_guard lock(mutex);
            if (status) ++succeeded;
        });
    for (auto& t : threads)
        t.join();
    return succeeded;
}

// A restarted database closes every pooled connection; no request after it is failed for that.
TEST(PostgresDatabase, EveryPooledConnectionOutlivesARestartOfTheServer) {
    std::string why;
    auto* cluster = PostgresCluster::shared(why);
    VELMORA_REQUIRE_TOOL(cluster != nullptr, why);
    cluster->reset();
    auto database = Database::open(cluster->url());
    ASSERT_TRUE(database) << database.error().describe();
    EXPECT_EQ(transactionOnEveryConnection(**database), static_cast<int>(PostgresDatabase::kPoolSize));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_TRUE(cluster->restart());
        EXPECT_EQ(transactionOnEveryConnection(**database), static_cast<int>(PostgresDatabase::kPoolSize));
    }
}

} // namespace
} // namespace velmora::server::testing
