/*
 * Computes when a scheduled task should run next, by expanding each cron field into a list of
 * permitted numbers and walking forward minute by minute until the local time matches them all.
 * parse_cron_values builds the sorted lists that contains searches, and compute_next_run_ms drives
 * the walk. Bad syntax, a failed time conversion and a search without a match end in the same
 * interval-based fallback, so callers get an instant rather than an error. The walk uses absolute
 * seconds and converts to local time at each step, which lets daylight saving changes fall out
 * naturally.
 */
#include "hub/cron_schedule.hpp"

#include "common/unicode_text.hpp"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>

namespace caldora {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips ASCII whitespace at both ends, which lets list items such as " 1 , 2 " parse. Spaces
// inside an item remain and make parse_number fail.
std::string_view trim_view(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Unsigned decimal with an optional single leading '+'.
std::optional<std::uint64_t> parse_number(std::string_view s)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Tests before multiplying: value * 10 + digit fits exactly when value is at most (max -
        // digit) / 10, so oversized input yields nullopt instead of wrapping.
        if (value > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::vector<std::string_view> split_whitespace(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
        // Remembers where the code point begins, since pos moves past it before the space test. A
        // part therefore ends before the whitespace and the next one starts after it. The views
        // point into text and must not outlive it.
        std::size_t const at = pos;
        if (unicode::is_unicode_space(unicode::next_code_point(text, pos))) {
            if (at > start)
                parts.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    if (text.size() > start)
        parts.push_back(text.substr(start));
    return parts;
}

// Binary search needs an ascending list, so whoever edits a parsed list has to sort it again.
bool contains(std::vector<std::uint32_t> const& list, std::uint32_t v) { return std::binary_search(list.begin(), list.end(), v); }

} // namespace

std::optional<std::vector<std::uint32_t>> parse_cron_values(std::string_view field, std::uint32_t lowest, std::uint32_t highest, bool allow_question)
{
    auto all = [&] {
        std::vector<std::uint32_t> v;
        for (std::uint32_t x = lowest; x <= highest; ++x)
            v.push_back(x);
        return v;
    };
    if (field == "*" || (allow_question && field == "?"))
        return all();
    std::vector<std::uint32_t> values;
    std::size_t pos = 0;
    while (true) {
        auto comma = field.find(',', pos);
        auto item = trim_view(field.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        // Catches an empty field as well as a leading, doubled or trailing comma, so "0,,5" is
        // rejected as a whole.
        if (item.empty())
            return std::nullopt;
        std::uint64_t step = 1;
        auto slash = item.find('/');
        // The step is cut off before the range is examined, so "1-9/4" has base "1-9" and step 4
        // and yields 1, 5, 9.
        auto base = item.substr(0, slash);
        if (slash != std::string_view::npos) {
            auto parsed = parse_number(item.substr(slash + 1));
            if (!parsed || *parsed == 0)
                return std::nullopt;
            step = *parsed;
        }
        std::uint64_t start, end;
        if (base == "*" || (allow_question && base == "?")) {
            start = lowest;
            end = highest;
        } else if (auto dash = base.find('-'); dash != std::string_view::npos) {
            // A dash at the front leaves an empty left side, which parse_number refuses; that is
            // how "-1" is rejected. Reversed ranges such as "3-1" fail too, with no wrap-around.
            auto a = parse_number(base.substr(0, dash));
            auto b = parse_number(base.substr(dash + 1));
            if (!a || !b || *a < lowest || *b > highest || *a > *b)
                return std::nullopt;
            start = *a;
            end = *b;
        } else {
            auto a = parse_number(base);
            if (!a || *a < lowest || *a > highest)
                return std::nullopt;
            // Both bounds are the same number, so a step has no effect: "5/15" gives 5 alone, not
            // 5, 20, 35, 50.
            start = end = *a;
        }
        for (std::uint64_t v = start; v <= end; v += step) {
            values.push_back(static_cast<std::uint32_t>(v));
            if (v + step > std::numeric_limits<std::uint32_t>::max())
                break;
        }
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    // Overlapping items produce duplicates in arbitrary order: "1-3,2" collects 1, 2, 3, 2 and
    // ends as 1, 2, 3.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::int64_t compute_next_run_ms(std::int64_t now_ms, std::optional<std::string_view> cron, std::uint64_t interval_minutes)
{
    auto fallback = [&] {
        // An interval of 0 counts as one minute, so the fallback does not return now itself. The
        // conversion to milliseconds saturates instead of wrapping.
        std::uint64_t minutes = std::max<std::uint64_t>(interval_minutes, 1);
        std::uint64_t add = minutes > std::numeric_limits<std::uint64_t>::max() / 60000 ? std::numeric_limits<std::uint64_t>::max() : minutes * 60000;
        if (add > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - now_ms))
            return std::numeric_limits<std::int64_t>::max();
        return now_ms + static_cast<std::int64_t>(add);
    };
    if (!cron)
        return fallback();
    auto fields = split_whitespace(*cron);
    std::uint32_t second = 0;
    if (fields.size() == 6) {
        if (fields[0] != "*") {
            auto s = parse_number(fields[0]);
            if (!s || *s > 59)
                return fallback();
            second = static_cast<std::uint32_t>(*s);
        }
        fields.erase(fields.begin());
    } else if (fields.size() != 5) {
        return fallback();
    }
    auto minutes = parse_cron_values(fields[0], 0, 59, false);
    auto hours = parse_cron_values(fields[1], 0, 23, false);
    auto days = parse_cron_values(fields[2], 1, 31, true);
    auto months = parse_cron_values(fields[3], 1, 12, false);
    auto weekdays = parse_cron_values(fields[4], 0, 7, true);
    if (!minutes || !hours || !days || !months || !weekdays)
        return fallback();
    // Sunday may be written 0 or 7, but tm_wday uses 0. The rewrite breaks the order, for example
    // 5, 6, 7 becomes 5, 6, 0, hence the second sort and the removal of duplicates.
    for (auto& d : *weekdays) {
        if (d == 7)
            d = 0;
    }
    std::sort(weekdays->begin(), weekdays->end());
    weekdays->erase(std::unique(weekdays->begin(), weekdays->end()), weekdays->end());

    // Local seconds equal UTC seconds (zone offsets are whole minutes), so the start is this
    // minute's chosen second in absolute time.
    std::int64_t now_s = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
    std::int64_t minute_start = now_s - (((now_s % 60) + 60) % 60);
    std::int64_t candidate = minute_start + second;
    // The result must lie strictly after now. At 10:00:30.500, second 30 has passed and the search
    // starts at 10:01:30, while second 40 still starts at 10:00:40.
    if (candidate * 1000 <= now_ms)
        candidate += 60;
    // Covers 366 days of minutes, so 29 February is missed when the next one is further away and
    // the fallback applies.
    for (int i = 0; i < 366 * 1440; ++i) {
        std::time_t t = static_cast<std::time_t>(candidate);
        std::tm local {};
        if (!localtime_r(&t, &local))
            return fallback();
        // tm_mon counts from 0 while the cron months start at 1.
        if (contains(*minutes, local.tm_min) && contains(*hours, local.tm_hour) && contains(*days, local.tm_mday)
            && contains(*months, local.tm_mon + 1) && contains(*weekdays, local.tm_wday))
            return candidate * 1000;
        candidate += 60;
    }
    return fallback();
}

} // namespace caldora
