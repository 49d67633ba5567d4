/*
 * Builds the account window's status strings from a read state, retry waits, request-limit waits
 * and bans. Small helpers format counts, count windows and local clock times. wait_words is the
 * common wait phrase that retry_clause, history_read and weight_wait build on, and history_read
 * relies on it starting with "in " or "at ". Every function takes the present as a caller-given
 * now_ms, or as a steady_clock time point in said_wait, so the same inputs always give the same
 * text.
 */
#include "windows/accounts/account_read_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace AccountReadText {

namespace {

// A missing delay reads the same as one that rounds up to zero seconds.
std::string retry_clause(std::optional<std::chrono::steady_clock::duration> retry_in, int64_t now_ms)
{
    // Rounded up: "in 0 s" would read as if nothing were waiting.
    if (!retry_in || std::chrono::ceil<std::chrono::seconds>(*retry_in).count() <= 0)
        return " Retrying now...";
    return " Retrying " + wait_words(*retry_in, now_ms) + ".";
}

// 1180 -> "1,180".
std::string grouped(int value)
{
    // The value is negated as int64_t, so INT_MIN does not overflow.
    const std::string digits = std::to_string(value < 0 ? -static_cast<int64_t>(value) : value);
    std::string out = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before digit i when the digits left from i are a multiple of three: for
        // "1180", i = 1 leaves 3, giving "1,180"; for "118000", i = 3 gives "118,000".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// A window of the exchange's count: "minute", "10 seconds", "hour".
std::string window_words(std::chrono::milliseconds window)
{
    struct Unit {
        int64_t ms;
        const char* name;
    };
    // Units are tried from the largest, and the first that divides the window evenly wins: 600000
    // ms gives "10 minutes", 90000 ms gives "90 seconds", and 1500 ms falls through to "1500 ms".
    // A zero window divides by a day and reads "0 days".
    for (const Unit u : {Unit{86'400'000, "day"}, Unit{3'600'000, "hour"}, Unit{60'000, "minute"}, Unit{1000, "second"}}) {
        if (window.count() % u.ms != 0)
            continue;
        const int64_t n = window.count() / u.ms;
        return n == 1 ? std::string(u.name) : std::to_string(n) + " " + u.name + "s";
    }
    return std::to_string(window.count()) + " ms";
}

std::tm local_time(int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    // localtime_r fills this function's own tm rather than a shared static one, in the local time
    // zone.
    localtime_r(&seconds, &tm);
    return tm;
}

// "14:35:12", or "03.05.2025 14:35:12" when not on the day of `now_ms`; without the
// seconds when `seconds` is false.
std::string clock_time(int64_t ms, int64_t now_ms, bool seconds = true)
{
    const std::tm at = local_time(ms);
    const std::tm now = local_time(now_ms);
    // "Same day" compares the local year and day of the year.
    const bool same_day = at.tm_year == now.tm_year && at.tm_yday == now.tm_yday;
    const char* format = same_day ? (seconds ? "%H:%M:%S" : "%H:%M") : (seconds ? "%d.%m.%Y %H:%M:%S" : "%d.%m.%Y %H:%M");
    // 32 bytes hold the longest format, "dd.mm.yyyy hh:mm:ss" (19 characters).
    char buf[32];
    std::strftime(buf, sizeof buf, format, &at);
    return buf;
}

// Whole seconds or minutes of a wait, rounded up; 0 for none.
int64_t ceil_seconds(std::chrono::steady_clock::duration d)
{
    // A wait already past clamps to 0 rather than going negative.
    return std::max<int64_t>(0, std::chrono::ceil<std::chrono::seconds>(d).count());
}

} // namespace

std::string wait_words(std::chrono::steady_clock::duration left, int64_t now_ms)
{
    // The seconds are already rounded up, and the minutes are rounded up again: 59.2 s gives "in
    // 60 s", 61 s gives "in 2 min", and 3599 s gives (3599 + 59) / 60 = "in 60 min".
    const int64_t seconds = ceil_seconds(left);
    if (seconds < 60)
        return "in " + std::to_string(seconds) + " s";
    if (seconds < 3600)
        return "in " + std::to_string((seconds + 59) / 60) + " min";
    // From an hour on, the wait is given as the local clock time it ends, without seconds, and
    // with the date when that is another day.
    return "at " + clock_time(now_ms + seconds * 1000, now_ms, false);
}

std::string message(AccountReadState state, std::optional<std::chrono::steady_clock::duration> retry_in,
                    int64_t now_ms)
{
    // Only the four error states have a message; Idle, Loading and Done give "".
    switch (state) {
    case AccountReadState::ClockSkew:
        return "The exchange refused the request time: check the computer's clock." + retry_clause(retry_in, now_ms);
    case AccountReadState::RateLimited:
        return "The exchange asked to slow down: the account was not fully read." + retry_clause(retry_in, now_ms);
    case AccountReadState::Failed:
        return "The account could not be fully read from the exchange." + retry_clause(retry_in, now_ms);
    case AccountReadState::KeyRefused:
        // Not retried: the same key would be refused again.
        return "The exchange refused the API key or secret (or its permissions for this address): "
               "check them, then add the account again in Settings.";
    case AccountReadState::Idle:
    case AccountReadState::Loading:
    case AccountReadState::Done:
        break;
    }
    return "";
}

std::string read_time(std::optional<int64_t> read_ms, int64_t now_ms)
{
    if (!read_ms)
        return "";
    const std::tm read = local_time(*read_ms);
    const std::tm now = local_time(now_ms);
    const bool same_day = read.tm_year == now.tm_year && read.tm_yday == now.tm_yday;
    char buf[32];
    // A read on another day shows day and month without the year.
    std::strftime(buf, sizeof buf, same_day ? "read %H:%M" : "read %d.%m %H:%M", &read);
    return buf;
}

std::string history_read(std::optional<int64_t> whole_read_ms, AccountReadState state, int lists_read,
                         int lists_total, int64_t now_ms, std::optional<std::chrono::seconds> waiting,
                         std::optional<int64_t> banned_until_ms)
{
    const std::string read = read_time(whole_read_ms, now_ms);
    // A ban overrides the list count and the request-limit wait. Without a read time, only a read
    // that is not Done or Idle is said to be not fully read.
    if (banned_until_ms) {
        const std::string banned = "banned by the exchange until " + clock_time(*banned_until_ms, now_ms);
        const bool whole = state == AccountReadState::Done || state == AccountReadState::Idle;
        if (read.empty())
            return (whole ? "" : "not fully read, ") + banned;
        return read + ", " + banned;
    }
    // The read count is capped at the total: "(3 of 3 lists)" even if more were counted, and
    // nothing when the total is 0.
    const std::string count = lists_total > 0 ? " (" + std::to_string(std::min(lists_read, lists_total)) + " of " +
                                                    std::to_string(lists_total) + " lists)"
                                              : std::string();
    std::string going = "...";
    if (waiting) {
        // "waiting 42 s", "waiting 5 min", "waiting until 14:35".
        const std::string words = wait_words(*waiting, now_ms);
        // "in 42 s" becomes "waiting 42 s", and "at 14:35" becomes "waiting until 14:35".
        going = ", waiting " + (words.rfind("in ", 0) == 0 ? words.substr(3) : "until " + words.substr(3)) +
                " for the request limit";
    }
    switch (state) {
    case AccountReadState::Loading:
        return read.empty() ? "reading" + count + going : read + ", reading again" + count + going;
    case AccountReadState::Failed:
    case AccountReadState::RateLimited:
    case AccountReadState::ClockSkew:
    case AccountReadState::KeyRefused:
        // Any error state cuts the read short; the earlier read time, if there is one, still
        // shows.
        return read.empty() ? "not fully read" : read + ", read again cut short";
    case AccountReadState::Idle:
    case AccountReadState::Done:
        break;
    }
    return read;
}

std::optional<std::chrono::seconds> said_wait(const std::optional<BinanceClient::WeightWait>& wait,
                                              std::chrono::steady_clock::time_point now)
{
    // A wait is said only while it is still ahead and its whole length (until - since) is more
    // than kSayWaitAfter. The time left is rounded up to whole seconds.
    if (!wait || wait->until <= now || wait->until - wait->since <= kSayWaitAfter)
        return std::nullopt;
    return std::chrono::ceil<std::chrono::seconds>(wait->until - now);
}

std::string weight_wait(const BinanceClient::WeightWait& wait, std::chrono::seconds left, int64_t now_ms)
{
    const std::string window = window_words(wait.limit.window);
    // A limit the exchange did not state is marked as "the documented" one.
    const std::string limit = (wait.limit_stated ? "" : "the documented ") + grouped(wait.limit.limit);
    // Without the exchange's count only this program's own is known: the others' is not said as none.
    std::string why = wait.own_count
                          ? "this program has used " + grouped(wait.used) + " of " + limit + " in the last " + window +
                                "; the exchange does not say how much other programs on this address use."
                          : grouped(wait.used) + " of " + limit + " used in the last " + window +
                                ", by this program and any other on this address.";
    // The program's own lower pace after a refusal is what holds it back, not the limit.
    if (wait.paced > 0)
        why += " After the exchange's refusal this program keeps to " + grouped(wait.paced) + " per " + window +
               " for now.";
    return "Waiting for the exchange's request limit: " + why + " Next request " + wait_words(left, now_ms) + ".";
}

std::string ban(int64_t exchange_until_ms, int64_t until_ms, int64_t now_ms)
{
    // The client's own wait is mentioned only when it ends at least 1 s after the exchange's. With
    // the exchange's ban ending at 14:00:00.000 and the client's at 14:00:00.600, only the
    // exchange's ban is said.
    const std::string end = clock_time(exchange_until_ms, now_ms);
    // The client's own wait, when it is longer than the exchange's by a second or more.
    if (until_ms < exchange_until_ms + 1000)
        return "The exchange has banned this address for too many requests until " + end +
               " (418). Nothing is asked of the exchange until then.";
    const std::string own = " This program asks nothing of it until " + clock_time(until_ms, now_ms) +
                            ", waiting longer after each refusal in a row so that the ban does not grow.";
    // The exchange's ban may already be over while the client's longer wait still runs; this text
    // covers that case.
    if (exchange_until_ms <= now_ms)
        return "The exchange's ban of this address for too many requests (418) ended at " + end + "." + own;
    return "The exchange has banned this address for too many requests until " + end + " (418)." + own;
}

std::string balance(AccountReadState state, bool testnet, bool balances_read, double usdt, const std::string& read)
{
    // A paper account's file is read on a thread of its own: until then it has no balance yet.
    if ((testnet && state != AccountReadState::Loading) || balances_read) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f USDT", usdt);
        // The read time, if any, follows the amount after " · ".
        return read.empty() ? std::string(buf) : buf + std::string(" \xC2\xB7 ") + read; // " · "
    }
    // Unread balances read "balance not read" after an error, and "loading..." otherwise.
    return balance_failed(state, testnet, balances_read) ? "balance not read" : "loading...";
}

bool balance_failed(AccountReadState state, bool testnet, bool balances_read)
{
    // A paper account, or one whose balances were read, never counts as failed.
    if (testnet || balances_read)
        return false;
    return state == AccountReadState::Failed || state == AccountReadState::RateLimited ||
           state == AccountReadState::ClockSkew || state == AccountReadState::KeyRefused;
}

} // namespace AccountReadText
