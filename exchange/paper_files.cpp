#include "exchange/paper_files.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "exchange/paper_file_reader.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace PaperFiles {

using nlohmann::json;

namespace {

// The text form is written directly rather than through a json tree: a save runs
// after each change, and an older part holds tens of thousands of orders. Scalars
// still go through nlohmann's own formatting, so the text is exactly what its
// dump(4) gives for the same document (keys in byte order, shortest round-trip
// doubles with ".0" when integral). Text fields that are not UTF-8 are repaired
// rather than lost.
class TextWriter {
public:
    explicit TextWriter(size_t reserve) { out_.reserve(reserve); }

    void open(char bracket) { out_ += bracket; ++depth_; first_ = true; }
    void close(char bracket)
    {
        --depth_;
        if (!first_)
            newline();
        out_ += bracket;
        first_ = false;
    }
    void empty_array() { out_ += "[]"; first_ = false; }

    // The next element of the current array or object, with its key for objects.
    void element() { next(); }
    void key(const char* name)
    {
        next();
        out_ += '"';
        out_ += name;
        out_ += "\": ";
    }

    void value(bool v) { out_ += v ? "true" : "false"; first_ = false; }
    void value(int64_t v) { out_ += std::to_string(v); first_ = false; }
    void value(uint64_t v) { out_ += std::to_string(v); first_ = false; }
    void value(double v) { out_ += json(v).dump(); first_ = false; }
    void value(const std::string& v)
    {
        out_ += json(v).dump(-1, ' ', false, json::error_handler_t::replace);
        first_ = false;
    }

    template <class T>
    void field(const char* name, const T& v)
    {
        key(name);
        value(v);
    }

    std::string take() { return std::move(out_); }

private:
    void next()
    {
        if (!first_)
            out_ += ',';
        newline();
        first_ = false;
    }
    void newline()
    {
        out_ += '\n';
        out_.append(static_cast<size_t>(depth_) * 4, ' ');
    }

    std::string out_;
    int depth_ = 0;
    bool first_ = true;
};

// One order record; keys in byte order.
void write_order(TextWriter& w, const Order& o, bool with_target)
{
    w.element();
    w.open('{');
    w.field("active", o.active);
    w.field("amount", o.amount);
    if (!std::isnan(o.base))
        w.field("base", o.base);
    w.field("canceled", o.canceled);
    if (!std::isnan(o.charged)) // only orders a strategy's budget paid for: other files read as before
        w.field("charged", o.charged);
    w.field("filled", o.filled);
    w.field("handled", o.handled);
    if (!std::isnan(o.level))
        w.field("level", o.level);
    w.field("orderId", o.orderId);
    w.field("parent_order_id", o.parent_order_id);
    w.field("price", o.price);
    w.field("side", o.side);
    w.field("strategy_id", o.strategy_id);
    w.field("strategy_name", o.strategy_name);
    w.field("symbol", o.symbol);
    if (with_target)
        w.field("target_price", o.target_price);
    w.field("time", o.time);
    if (with_target && o.active && o.unmatched) // only while it waits: other files read as before
        w.field("unmatched", true);
    w.close('}');
}

constexpr size_t kBytesPerOrder = 480;

// One slot per file path: its writer lock and the newest document written.
struct PathSlot {
    std::mutex write_mutex;     // held while the file is written
    uint64_t last_written = 0;  // write_mutex
};

std::shared_ptr<PathSlot> slot_for(const std::string& path)
{
    // Never destroyed: a client's writer may still write while process-wide objects go.
    static std::mutex& registry_mutex = *new std::mutex; // leaf; guards registry
    static auto& registry = *new std::map<std::string, std::shared_ptr<PathSlot>>;
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto& slot = registry[path];
    if (!slot)
        slot = std::make_shared<PathSlot>();
    return slot;
}

std::string account_file_path(const std::string& dir, const std::string& name, const char* suffix)
{
    if (!IsSafeAccountName(name))
        return {};
    return dir + name + suffix;
}

} // namespace

PaperState default_state()
{
    PaperState s;
    s.usdt = kDefaultAmount;
    s.balances = {Balance{"BTC", kDefaultAmount, 0.0}, Balance{"ETH", kDefaultAmount, 0.0}};
    return s;
}

std::string paper_state_text(double usdt, const std::vector<Balance>& balances, const std::vector<Order>& orders)
{
    TextWriter w(256 + 100 * balances.size() + kBytesPerOrder * orders.size());
    w.open('{');
    w.key("balances");
    if (balances.empty()) {
        w.empty_array();
    } else {
        w.open('[');
        for (const auto& b : balances) {
            w.element();
            w.open('{');
            w.field("asset", b.asset);
            w.field("free", b.free);
            w.field("locked", b.locked);
            w.close('}');
        }
        w.close(']');
    }
    w.key("orders");
    if (orders.empty()) {
        w.empty_array();
    } else {
        w.open('[');
        for (const auto& o : orders)
            write_order(w, o, true);
        w.close(']');
    }
    w.field("usdt", usdt);
    w.close('}');
    return w.take();
}

bool is_tagged(const Order& order)
{
    return !order.strategy_name.empty() || order.handled || !std::isnan(order.base);
}

namespace {

// {"orders": [...]} of the orders `keep` accepts; empty when it accepts none and
// `empty_is_nothing` is set.
template <class Keep>
std::string orders_document(const std::vector<Order>& orders, bool with_target, bool empty_is_nothing, Keep keep)
{
    TextWriter w(64 + kBytesPerOrder * (empty_is_nothing ? 8 : orders.size()));
    w.open('{');
    w.key("orders");
    bool any = false;
    for (const auto& o : orders) {
        if (!keep(o))
            continue;
        if (!any)
            w.open('[');
        write_order(w, o, with_target);
        any = true;
    }
    if (!any) {
        if (empty_is_nothing)
            return {};
        w.empty_array();
    } else {
        w.close(']');
    }
    w.close('}');
    return w.take();
}

} // namespace

std::string order_tags_text(const std::vector<Order>& orders)
{
    return orders_document(orders, false, true, is_tagged);
}

std::string orders_text(const std::vector<Order>& orders, bool with_target)
{
    return orders_document(orders, with_target, false, [](const Order&) { return true; });
}

LoadResult load_result(const PaperFileReader::Result& read, std::vector<Order> orders)
{
    LoadResult result;
    if (!read.unreadable.empty()) {
        result.status = LoadStatus::Unreadable;
        result.problem = read.unreadable;
        result.state.usdt = 0.0; // nothing of the account is known
        return result;
    }
    if (!read.opened) {
        result.state = default_state();
        return result;
    }
    result.status = read.damaged ? LoadStatus::Damaged : LoadStatus::Loaded;
    result.lost = read.lost;
    result.problem = read.problem;
    if (read.damaged && !read.has_content()) {
        result.state = default_state();
        return result;
    }
    result.state.usdt = read.usdt.value_or(kDefaultAmount);
    result.state.balances = read.balances;
    result.state.orders = std::move(orders);
    return result;
}

namespace {

PaperFileReader::OrderSink collect_into(std::vector<Order>& orders)
{
    return [&orders](Order&& o) {
        orders.push_back(std::move(o));
        return true;
    };
}

TagRead tag_read(const PaperFileReader::Result& read, std::vector<Order> orders)
{
    TagRead result;
    result.opened = read.opened;
    result.unreadable = read.unreadable;
    result.damaged = read.opened && read.damaged;
    result.lost = read.lost;
    result.problem = read.problem;
    result.records.reserve(orders.size());
    for (Order& o : orders) {
        TagRecord record;
        record.has_base = !std::isnan(o.base);
        record.has_level = !std::isnan(o.level);
        record.order = std::move(o);
        result.records.push_back(std::move(record));
    }
    return result;
}

} // namespace

LoadResult parse_paper_state(std::string_view text)
{
    std::vector<Order> orders;
    const auto read = PaperFileReader::read_text(text, PaperFileReader::Records::Paper, collect_into(orders));
    return load_result(read, std::move(orders));
}

LoadResult read_paper_file(const std::string& path)
{
    std::vector<Order> orders;
    const auto read = PaperFileReader::read_file(path, PaperFileReader::Records::Paper, collect_into(orders));
    return load_result(read, std::move(orders));
}

TagRead parse_order_tags(std::string_view text)
{
    std::vector<Order> orders;
    const auto read = PaperFileReader::read_text(text, PaperFileReader::Records::Tags, collect_into(orders));
    return tag_read(read, std::move(orders));
}

TagRead read_tag_file(const std::string& path)
{
    std::vector<Order> orders;
    const auto read = PaperFileReader::read_file(path, PaperFileReader::Records::Tags, collect_into(orders));
    return tag_read(read, std::move(orders));
}

std::string paper_file_path(const std::string& dir, const std::string& name)
{
    return account_file_path(dir, name, "_test.bin");
}

std::string tag_file_path(const std::string& dir, const std::string& name)
{
    return account_file_path(dir, name, "_meta.bin");
}

uint64_t next_save_sequence()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

bool write_ordered(const std::string& path, const std::string& text, uint64_t sequence)
{
    if (path.empty())
        return false;
    auto slot = slot_for(path);
    std::lock_guard<std::mutex> lock(slot->write_mutex);
    if (sequence <= slot->last_written)
        return false; // a newer document of this file is on disk already
    if (!AtomicFile::write(path, text))
        return false;
    slot->last_written = sequence;
    return true;
}

bool create_initial_testnet_file(const std::string& dir, const std::string& name)
{
    const std::string path = paper_file_path(dir, name);
    if (path.empty())
        return false;
    auto slot = slot_for(path);
    // Under the path's writer lock, so a save of the same file cannot slip in
    // between the check and the write.
    std::lock_guard<std::mutex> lock(slot->write_mutex);
    // Whatever is there already (an account's file kept from an earlier session, however
    // long, or something that does not read) is never read here nor replaced: the
    // account's load deals with it off the UI thread.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return true;
    const PaperState s = default_state();
    return AtomicFile::write(path, paper_state_text(s.usdt, s.balances, s.orders));
}

} // namespace PaperFiles
