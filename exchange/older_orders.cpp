/*
 * Pages an account's older order parts into memory, one at a time, for the history view. follow
 * resets the shared State whenever the client's parts version changes. read_next claims the next
 * part under the State mutex and hands it to a client background thread, and read_part merges that
 * part's orders back under the same mutex. A generation counter ties each read to the reset it
 * started under, so a read begun before a reset has its result discarded. Orders are deduplicated
 * on (symbol, id) pairs, seeded once with the account's own list before the first part's orders go
 * in.
 */
#include "exchange/older_orders.h"

#include "exchange/paper_file_reader.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

// Shared through a shared_ptr that the background task captures, so the State outlives a read even
// if the OlderOrders that made it is gone.
struct OlderOrders::State {
    std::mutex mutex; // leaf: the reading thread hands its rows over under it
    std::string file;                             // mutex
    std::vector<std::string> parts;               // mutex; newest first
    size_t next = 0;                              // mutex; the next part to read
    uint64_t generation = 0;                      // mutex; bumped by every start-over
    bool reading = false;                         // mutex
    bool seeded = false;                          // mutex; `seen` holds the list's orders
    std::vector<Order> rows;                      // mutex
    std::set<std::pair<std::string, int64_t>> seen; // mutex; (symbol, id) of every order shown
    std::vector<std::string> unreadable;          // mutex; file names of parts not read whole
};

namespace {

bool is_tag_file(const std::string& file)
{
    // A file ending in this suffix is read as Tags records; any other file is read as Paper
    // records.
    constexpr std::string_view kTags = "_meta.bin";
    return file.size() >= kTags.size() && file.compare(file.size() - kTags.size(), kTags.size(), kTags) == 0;
}

} // namespace

OlderOrders::OlderOrders() : state_(std::make_shared<State>()) {}

void OlderOrders::follow(BinanceClient& client)
{
    const uint64_t version = client.older_parts_version();
    if (version == parts_version_)
        return;
    parts_version_ = version;
    BinanceClient::OlderParts parts = client.older_parts();
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    s.file = std::move(parts.file);
    s.parts = std::move(parts.paths);
    s.next = 0;
    // Bumping the generation makes a read still running drop its rows when it finishes. reading is
    // cleared at once, so the next part can be claimed without waiting for that read.
    ++s.generation;
    s.reading = false;
    s.seeded = false;
    s.rows.clear();
    s.seen.clear();
    s.unreadable.clear();
}

bool OlderOrders::read_next(BinanceClient& client)
{
    std::string path;
    std::string file;
    uint64_t generation = 0;
    bool seed = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        // Only one read runs at a time: a call made while one runs, or once every part is read,
        // claims nothing.
        if (s.reading || s.next >= s.parts.size())
            return false;
        path = s.parts[s.next];
        file = s.file;
        generation = s.generation;
        seed = !s.seeded;
        s.reading = true;
    }
    // The account's own orders are shown already; their older copies are not.
    std::vector<std::pair<std::string, int64_t>> keys;
    // The list's keys are copied only for the first read after a reset, under the account lock and
    // without the State mutex held, and they travel with the task.
    if (seed) {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        keys.reserve(client.orders.size());
        for (const Order& o : client.orders)
            keys.emplace_back(o.symbol, o.orderId);
    }
    const bool tags = is_tag_file(file);
    const bool started = client.start_background(
        [state = state_, path, tags, generation, keys = std::move(keys)]() mutable {
            read_part(state, path, tags, generation, std::move(keys));
        });
    // With no task started, nothing else would clear reading, and every later read_next would
    // refuse.
    if (!started) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->reading = false;
        return false;
    }
    return true;
}

void OlderOrders::read_part(const std::shared_ptr<State>& state, const std::string& path, bool tags,
                            uint64_t generation, std::vector<std::pair<std::string, int64_t>> list_keys)
{
    std::vector<Order> orders;
    const auto read = PaperFileReader::read_file(
        path, tags ? PaperFileReader::Records::Tags : PaperFileReader::Records::Paper, [&orders](Order&& o) {
            orders.push_back(std::move(o));
            return true;
        });
    std::lock_guard<std::mutex> lock(state->mutex);
    State& s = *state;
    if (s.generation != generation)
        return; // started over meanwhile
    // Seeding happens on a generation's first result, ahead of that result's orders, so the list's
    // copy of an order wins over any part's copy. Later parts then lose to earlier, newer ones.
    if (!s.seeded) {
        s.seen.insert(list_keys.begin(), list_keys.end());
        s.seeded = true;
    }
    for (Order& o : orders) {
        if (s.seen.emplace(o.symbol, o.orderId).second)
            s.rows.push_back(std::move(o));
    }
    // A part that failed to open or read damaged still counts as read: next advances, and its file
    // name is reported through status.
    if (!read.opened || read.damaged)
        s.unreadable.push_back(std::filesystem::path(path).filename().string());
    ++s.next;
    s.reading = false;
}

OlderOrders::Status OlderOrders::status() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    const State& s = *state_;
    // parts_left counts every part not yet finished, so a part being read is still among them.
    return Status{s.rows.size(), s.parts.size() - s.next, s.reading, problem_text(s.unreadable), s.unreadable};
}

std::string OlderOrders::problem_text(const std::vector<std::string>& unreadable)
{
    if (unreadable.empty())
        return {};
    // With five unreadable names, named is 3 and more is 2: three quoted names joined by commas,
    // then " and 2 more files". With exactly two names, they are joined by " and ".
    const size_t named = std::min(unreadable.size(), kNamedParts);
    const size_t more = unreadable.size() - named;
    std::string text = "Some older orders in ";
    for (size_t i = 0; i < named; ++i) {
        if (i > 0)
            text += i + 1 == named && more == 0 ? " and " : ", ";
        text += "\"" + unreadable[i] + "\"";
    }
    if (more > 0)
        text += " and " + std::to_string(more) + " more file" + (more == 1 ? "" : "s");
    return text + " could not be read.";
}

void OlderOrders::copy_rows(size_t from, size_t to, std::vector<Order>& out) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    const State& s = *state_;
    // to is clamped to the rows read so far, so a from at or past that point appends nothing.
    to = std::min(to, s.rows.size());
    for (size_t i = from; i < to; ++i)
        out.push_back(s.rows[i]);
}
