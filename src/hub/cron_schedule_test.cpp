/*
 * Checks cron field expansion and next-run times against tables, then the behaviour around clock
 * changes in a zone with daylight saving. Expected instants are built from local dates by
 * local_ms, so a Zone has to be in place before the tables are filled. Zone switches the
 * process-wide TZ setting for the length of a test, which makes the results independent of the
 * machine's own zone.
 */
#include "hub/cron_schedule.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <ctime>

using namespace caldora;

namespace {

// Epoch ms of a local date and time in the zone currently set.
std::int64_t local_ms(int y, int mo, int d, int h, int mi, int s, int ms = 0, int isdst = -1)
{
    std::tm tm {};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // The default of -1 lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = isdst;
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000 + ms;
}

// Changes TZ for its own lifetime. The C library caches zone data, so tzset has to follow both the
// change and its undoing.
struct Zone {
    test::ScopedEnv env;
    explicit Zone(char const* tz)
    {
        env.set("TZ", tz);
        tzset();
    }
    ~Zone()
    {
        // Ending env by hand undoes the change before tzset reads TZ again; waiting for the
        // automatic member destruction would be too late. The fresh object built in its place
        // gives that automatic destruction something valid to destroy.
        env.~ScopedEnv();
        new (&env) test::ScopedEnv();
        tzset();
    }
};

} // namespace

TEST(CronSchedule, FieldParsingTable)
{
    struct Case {
        char const* field;
        std::uint32_t lo, hi;
        bool question;
        std::optional<std::vector<std::uint32_t>> expected;
    } const cases[] = {
        { "*", 0, 3, false, std::vector<std::uint32_t> { 0, 1, 2, 3 } },
        { "?", 1, 3, true, std::vector<std::uint32_t> { 1, 2, 3 } },
        { "?", 1, 3, false, std::nullopt },
        { "*/15", 0, 59, false, std::vector<std::uint32_t> { 0, 15, 30, 45 } },
        { "5/15", 0, 59, false, std::vector<std::uint32_t> { 5 } },
        { "1-3,2,+7", 0, 9, false, std::vector<std::uint32_t> { 1, 2, 3, 7 } },
        { " 1 , 2 ", 0, 9, false, std::vector<std::uint32_t> { 1, 2 } },
        { "0,,5", 0, 59, false, std::nullopt },
        { "", 0, 59, false, std::nullopt },
        { "3-1", 0, 9, false, std::nullopt },
        { "*/0", 0, 9, false, std::nullopt },
        { "MON", 0, 7, true, std::nullopt },
        { "-1", 0, 9, false, std::nullopt },
        { "60", 0, 59, false, std::nullopt },
        { "+", 0, 59, false, std::nullopt },
    };
    // Comparing optionals covers rejection as well as values, and the field text is printed to
    // identify a failing row.
    for (auto const& c : cases)
        EXPECT_EQ(parse_cron_values(c.field, c.lo, c.hi, c.question), c.expected) << c.field;
}

TEST(CronSchedule, NextRunTable)
{
    Zone zone("Asia/Shanghai");
    // The half second past 10:00:30 matters: it puts second 30 of this minute in the past while
    // second 40 is still ahead. Rows expecting now plus 60 * 60000 are those that fall back to the
    // 60-minute interval. In "0 9 1 * 1" both day fields must hold, and the first Monday falling
    // on the 1st is 1 June.
    auto const now = local_ms(2026, 3, 4, 10, 0, 30, 500); // a Wednesday
    struct Case {
        char const* cron;
        std::int64_t expected;
    } const cases[] = {
        { "0 9 * * *", local_ms(2026, 3, 5, 9, 0, 0) },
        { "* * * * *", local_ms(2026, 3, 4, 10, 1, 0) },
        { "*/15 * * * *", local_ms(2026, 3, 4, 10, 15, 0) },
        { "30 8 * * 1-5", local_ms(2026, 3, 5, 8, 30, 0) },
        { "0 0 * * 7", local_ms(2026, 3, 8, 0, 0, 0) },
        { "0 12 ? * 0", local_ms(2026, 3, 8, 12, 0, 0) },
        { "0 9 1 * 1", local_ms(2026, 6, 1, 9, 0, 0) },
        { "30 0 9 * * *", local_ms(2026, 3, 5, 9, 0, 30) },
        { "* 0 11 * * *", local_ms(2026, 3, 4, 11, 0, 0) },
        { "40 * * * * *", local_ms(2026, 3, 4, 10, 0, 40) },
        { "5/15 * * * *", local_ms(2026, 3, 4, 10, 5, 0) },
        { "0 0 29 2 *", local_ms(2026, 3, 4, 10, 0, 30, 500) + 60 * 60000 },
        { "*/20 0 * * * *", now + 60 * 60000 },
        { "0 9 * * MON", now + 60 * 60000 },
        { "0 9 * *", now + 60 * 60000 },
        { "0 0 31 2 *", now + 60 * 60000 },
        { "   ", now + 60 * 60000 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(compute_next_run_ms(now, c.cron, 60), c.expected) << c.cron;
    // Without a cron, an interval of 0 is raised to one minute.
    EXPECT_EQ(compute_next_run_ms(now, std::nullopt, 0), now + 60000);
    EXPECT_EQ(compute_next_run_ms(now, std::nullopt, 90), now + 5400000);
}

TEST(CronSchedule, DaylightSavingTransitions)
{
    Zone zone("Europe/Berlin");
    // 2026-03-29: clocks jump from 02:00 to 03:00; 2026-10-25: 02:00-03:00 repeats.
    auto const before_spring = local_ms(2026, 3, 28, 12, 0, 0);
    // 02:30 does not exist on 29 March, so that day is skipped and the run lands on the 30th.
    EXPECT_EQ(compute_next_run_ms(before_spring, "30 2 * * *", 60), local_ms(2026, 3, 30, 2, 30, 0));
    auto const before_fall = local_ms(2026, 10, 25, 0, 0, 0);
    auto const first = compute_next_run_ms(before_fall, "30 2 * * *", 60);
    // Starting from the first match finds 02:30 again after the clocks go back, one real hour
    // later.
    auto const second = compute_next_run_ms(first, "30 2 * * *", 60);
    EXPECT_EQ(second - first, 3600000) << "the repeated hour matches twice";
}
