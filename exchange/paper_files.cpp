#include "exchange/paper_files.h"

#include "core/accounts.h"
#include "core/atomic_file.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace PaperFiles {

using nlohmann::json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text form is written directly rather than through a json tree: a paper
// account keeps every order it ever had, and a save runs after each change. Scalars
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
    w.close('}');
}

constexpr size_t kBytesPerOrder = 480;

// Thrown (and caught inside this file) when a record has the wrong shape.
struct BadShape {};

// Amounts and prices: read when present and a finite number, otherwise `fallback`.
double lenient_number(const json& obj, const char* key, double fallback)
{
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        return fallback;
    double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

bool strict_bool(const json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return false;
    if (!it->is_boolean())
        throw BadShape{};
    return it->get<bool>();
}

std::string strict_string(const json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return {};
    if (!it->is_string())
        throw BadShape{};
    return it->get<std::string>();
}

int64_t strict_int64(const json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return 0;
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw BadShape{};
        return static_cast<int64_t>(v);
    }
    if (!it->is_number_integer())
        throw BadShape{};
    return it->get<int64_t>();
}

uint64_t strict_uint64(const json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return 0;
    if (!it->is_number_unsigned())
        throw BadShape{};
    return it->get<uint64_t>();
}

// The array under `key`, or nullptr when the key is missing; any other type is damage.
const json* optional_array(const json& root, const char* key)
{
    auto it = root.find(key);
    if (it == root.end())
        return nullptr;
    if (!it->is_array())
        throw BadShape{};
    return &*it;
}

Balance read_balance(const json& r)
{
    if (!r.is_object())
        throw BadShape{};
    Balance b;
    b.asset = strict_string(r, "asset");
    b.free = lenient_number(r, "free", 0.0);
    b.locked = lenient_number(r, "locked", 0.0);
    return b;
}

Order read_order(const json& r)
{
    if (!r.is_object())
        throw BadShape{};
    Order o;
    o.orderId = strict_int64(r, "orderId");
    o.symbol = strict_string(r, "symbol");
    o.side = strict_string(r, "side");
    o.price = lenient_number(r, "price", 0.0);
    o.amount = lenient_number(r, "amount", 0.0);
    o.target_price = lenient_number(r, "target_price", 0.0);
    o.strategy_name = strict_string(r, "strategy_name");
    o.strategy_id = strict_uint64(r, "strategy_id");
    o.time = strict_int64(r, "time");
    o.active = strict_bool(r, "active");
    o.filled = strict_bool(r, "filled");
    o.canceled = strict_bool(r, "canceled");
    o.handled = strict_bool(r, "handled");
    o.base = lenient_number(r, "base", kNaN);
    o.level = lenient_number(r, "level", kNaN);
    o.parent_order_id = strict_int64(r, "parent_order_id");
    return o;
}

LoadResult damaged()
{
    return {LoadStatus::Damaged, default_state()};
}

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

std::string order_tags_text(const std::vector<Order>& orders)
{
    TextWriter w(64 + kBytesPerOrder * 8);
    w.open('{');
    w.key("orders");
    w.open('[');
    bool any = false;
    for (const auto& o : orders) {
        if (is_tagged(o)) {
            write_order(w, o, false);
            any = true;
        }
    }
    if (!any)
        return {};
    w.close(']');
    w.close('}');
    return w.take();
}

LoadResult parse_paper_state(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || text[first] != '{')
        return damaged();
    json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object())
        return damaged();

    LoadResult result{LoadStatus::Loaded, {}};
    PaperState& s = result.state;
    try {
        s.usdt = lenient_number(root, "usdt", kDefaultAmount);
        if (const json* arr = optional_array(root, "balances")) {
            s.balances.reserve(arr->size());
            for (const auto& r : *arr)
                s.balances.push_back(read_balance(r));
        }
        if (const json* arr = optional_array(root, "orders")) {
            s.orders.reserve(arr->size());
            for (const auto& r : *arr) {
                Order o = read_order(r);
                if (!o.symbol.empty())
                    s.orders.push_back(std::move(o));
            }
        }
    } catch (const BadShape&) {
        return damaged();
    } catch (const json::exception&) {
        return damaged();
    }
    return result;
}

std::vector<TagRecord> parse_order_tags(std::string_view text)
{
    std::vector<TagRecord> records;
    json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object())
        return records;
    auto it = root.find("orders");
    if (it == root.end() || !it->is_array())
        return records;
    try {
        for (const auto& r : *it) {
            TagRecord record;
            record.order = read_order(r);
            record.order.target_price = 0.0; // the tag file has no trigger prices
            record.has_base = !std::isnan(record.order.base);
            record.has_level = !std::isnan(record.order.level);
            records.push_back(std::move(record));
        }
    } catch (const BadShape&) {
    } catch (const json::exception&) {
    }
    return records;
}

LoadResult read_paper_file(const std::string& path)
{
    std::string text;
    if (path.empty() || !AtomicFile::read(path, text))
        return {LoadStatus::Missing, default_state()};
    return parse_paper_state(text);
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
    std::string existing;
    if (AtomicFile::read(path, existing))
        return true;
    const PaperState s = default_state();
    return AtomicFile::write(path, paper_state_text(s.usdt, s.balances, s.orders));
}

} // namespace PaperFiles
