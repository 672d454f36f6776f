/*
 * Runs the SQLite helpers on real files in temporary folders, covering error texts, a race to
 * switch new files to write-ahead logging, and write transactions. The threaded tests line up
 * their threads with promises and join them before reading the results. Row counts and values in
 * table t then show which writes took effect.
 */
#include "common/sqlite.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

using namespace caldora;

namespace {

std::int64_t count_rows(SQLite::Database& db) { return db.execAndGet("SELECT count(*) FROM t").getInt64(); }

} // namespace

TEST(Sqlite, ErrorsCarryTheirContext)
{
    test::TempDir dir;
    auto db = open_sqlite(dir.path() / "a.db");
    ASSERT_TRUE(db.ok()) << db.error();
    auto failed = sqlite_try("读取失败: ", [&] { return (*db)->exec("SELECT * FROM missing"); });
    ASSERT_FALSE(failed.ok());
    // Context and library text are joined with nothing between them, so the context brings its own
    // colon and space.
    EXPECT_EQ(failed.error(), "读取失败: no such table: missing");
    EXPECT_EQ(*sqlite_try("x: ", [] { return 7; }), 7);
}

TEST(Sqlite, ConnectionsOpeningANewFileTogetherAllSwitchItToWriteAheadLogging)
{
    // Each round a new file, opened by sixteen connections at once: the switch of a new file is
    // what SQLite refuses without waiting.
    test::TempDir dir;
    int const connections = 16;
    // A race can pass by luck, so it is run on twenty fresh files.
    for (int round = 0; round < 20; ++round) {
        auto const path = dir.path() / ("new-" + std::to_string(round) + ".db");
        // One slot per thread, allocated beforehand, lets the threads write without a lock. A slot
        // left untouched fails the check with "not run".
        std::vector<Result<void>> results(connections, Error { "not run" });
        std::vector<std::thread> threads;
        std::promise<void> go;
        std::shared_future<void> const start = go.get_future().share();
        for (int c = 0; c < connections; ++c) {
            // c is copied because the loop changes it while the threads run; the rest is shared by
            // reference and outlives the joins.
            threads.emplace_back([&, c] {
                auto db = open_sqlite(path);
                // Holds each thread that has its connection open until set_value below, so that
                // the switches start close together.
                start.wait();
                results[c] = db.ok() ? use_write_ahead_log(**db) : Result<void>(Error { db.error() });
                if (results[c].ok())
                    results[c] = sqlite_try([&] { (*db)->exec("CREATE TABLE IF NOT EXISTS t (v INTEGER); INSERT INTO t VALUES (1)"); });
            });
        }
        go.set_value();
        for (auto& thread : threads)
            thread.join();
        for (int c = 0; c < connections; ++c)
            ASSERT_TRUE(results[c].ok()) << "round " << round << ", connection " << c << ": " << results[c].error();
        // The mode is stored in the file, so a new connection sees it too. One row per connection
        // shows that no insert was lost.
        auto db = std::move(open_sqlite(path)).value();
        EXPECT_EQ(db->execAndGet("PRAGMA journal_mode").getString(), "wal");
        EXPECT_EQ(count_rows(*db), connections);
    }
}

TEST(Sqlite, WriteTransactionsRollBackUnlessCommittedAndWaitForEachOther)
{
    test::TempDir dir;
    auto first = std::move(open_sqlite(dir.path() / "a.db")).value();
    first->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER)");
    {
        // Leaving this block destroys the transaction without a commit, so the inserted row must
        // be gone afterwards.
        auto dropped = SqliteWriteTransaction::begin(*first, "begin: ");
        ASSERT_TRUE(dropped.ok()) << dropped.error();
        first->exec("INSERT INTO t VALUES (1)");
    }
    EXPECT_EQ(count_rows(*first), 0);

    // A second connection's write transaction waits for the first one's lock instead of failing.
    auto held = std::move(SqliteWriteTransaction::begin(*first, "begin: ")).value();
    first->exec("INSERT INTO t VALUES (1)");
    Result<void> second_result = Error { "not run" };
    // Signals only that the second connection is open. Its BEGIN may come before or after the
    // commit below, and both orders must end the same way.
    std::promise<void> opened;
    std::thread second([&] {
        auto second_db = std::move(open_sqlite(dir.path() / "a.db")).value();
        opened.set_value();
        // TRY returns an Error from the enclosing function, so this inner lambda supplies one that
        // returns Result<void>.
        second_result = [&]() -> Result<void> {
            auto transaction = TRY(SqliteWriteTransaction::begin(*second_db, "begin: "));
            // The inserted value depends on what is read: with the first commit visible the count
            // is 1 and the value 2.
            TRY(sqlite_try("insert: ", [&] { second_db->exec("INSERT INTO t SELECT count(*) + 1 FROM t"); }));
            return transaction.commit("commit: ");
        }();
    });
    opened.get_future().wait();
    ASSERT_TRUE(held.commit("commit: ").ok());
    second.join();
    ASSERT_TRUE(second_result.ok()) << second_result.error();
    EXPECT_EQ(first->execAndGet("SELECT group_concat(v) FROM t").getString(), "1,2");
}
