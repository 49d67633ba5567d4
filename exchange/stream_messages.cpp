/*
 * Turns exchange stream messages and depth snapshots into the client's candle, ticker and depth
 * records, and keeps candle histories in time order. parse feeds the text to Scanner, a SAX
 * handler. Scanner keeps a stack of frames recording which container it is in and which read field
 * the current key names, fills each Field as values arrive, and appends depth rows to the output
 * as they close. finish then checks the collected fields against the kind that classify gives the
 * stream name. Depth snapshots instead go through a full JSON tree and levels.
 */
#include "exchange/stream_messages.h"

#include "exchange/json_shape.h"
#include "exchange/symbol_rules.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>

using nlohmann::json;

namespace {

// Replaces out with one level per row, reading only the first two elements of each row. A
// non-array top level throws before out is touched.
void levels(const json& rows, std::vector<DepthLevel>& out)
{
    if (!rows.is_array())
        throw JsonShape::ShapeError("malformed stream payload");
    out.clear();
    out.reserve(rows.size());
    for (const json& row : rows) {
        if (!row.is_array() || row.size() < 2)
            throw JsonShape::ShapeError("malformed stream payload");
        out.push_back(DepthLevel{JsonShape::decimal(row[0]), JsonShape::decimal(row[1])});
    }
}

// Reads a combined-stream message in one pass (SAX), keeping only the fields the
// client uses: no document tree is built, and strings are looked at in place.
// What it collected is checked against the stream's kind in finish().
class Scanner : public nlohmann::json_sax<json> {
public:
    // Bids and asks are cleared up front because end_array appends rows to them during the scan.
    // The other parts of out are written only in finish.
    explicit Scanner(StreamMessages::Message& out) : out_(out)
    {
        out_.depth.bids.clear();
        out_.depth.asks.clear();
    }

    bool null() override { return value(Type::Other); }
    bool boolean(bool v) override
    {
        if (Field* f = slot())
            f->set_bool(v);
        return value(Type::Other);
    }
    bool number_integer(number_integer_t v) override
    {
        if (Field* f = slot())
            f->set_int(v);
        return value(Type::Number);
    }
    // Values above the int64 range mark the field Bad, so finish's is_int checks fail and the
    // message is Malformed.
    bool number_unsigned(number_unsigned_t v) override
    {
        if (Field* f = slot()) {
            if (v > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max()))
                f->set_bad();
            else
                f->set_int(static_cast<int64_t>(v));
        }
        return value(Type::Number);
    }
    // Prices and quantities are read from strings, so a float in any read field marks it Bad and
    // fails the kind checks in finish.
    bool number_float(number_float_t, const string_t&) override
    {
        if (Field* f = slot())
            f->set_bad();
        return value(Type::Number);
    }
    bool string(string_t& v) override
    {
        // Inside a depth row, strings go to row_element, which counts the element itself, so
        // value() is skipped here.
        if (Frame* top = top_frame(); top && top->where == Where::Row) {
            row_element(v);
            return true;
        }
        // Only stream and symbol are kept as text. Any other read field is parsed as a decimal, so
        // a string where an object or integer is needed fails its check in finish.
        if (Field* f = slot()) {
            if (f == &stream_ || f == &symbol_)
                f->set_text(v);
            else
                f->set_decimal(v);
        }
        return value(Type::String);
    }
    bool binary(binary_t&) override { return value(Type::Other); }

    bool start_object(std::size_t) override
    {
        Where where = Where::Other;
        // A nested object becomes Data or K only as the value of a key read in its parent frame;
        // set_container records it so finish can require data and k to be objects.
        if (depth_ == 0) {
            where = Where::Root;
            root_object_ = true;
        } else if (Field* f = slot()) {
            if (f == &data_)
                where = Where::Data;
            else if (f == &k_)
                where = Where::K;
            f->set_container(true);
        }
        row_container();
        return push(where);
    }
    bool end_object() override { return pop(); }
    bool key(string_t& k) override
    {
        // A key the current frame does not read leaves a null field, so its value is ignored.
        if (Frame* top = top_frame())
            top->field = field_for(top->where, k);
        return true;
    }

    bool start_array(std::size_t) override
    {
        Where where = Where::Other;
        if (Frame* top = top_frame()) {
            // An array directly inside a bids or asks list is a row. An array given as the value
            // of data's b or a key becomes that list.
            if (top->where == Where::Bids || top->where == Where::Asks) {
                where = Where::Row;
            } else if (Field* f = slot()) {
                if (f == &bids_)
                    where = Where::Bids;
                else if (f == &asks_)
                    where = Where::Asks;
                f->set_container(false);
            }
        }
        row_container();
        if (!push(where))
            return false;
        if (where == Where::Row)
            row_ = DepthLevel{};
        return true;
    }
    bool end_array() override
    {
        Frame* top = top_frame();
        if (top && top->where == Where::Row) {
            // A row with fewer than two elements is flagged. Otherwise the frame two below the row
            // is its bids or asks list, which picks the side it joins.
            if (top->count < 2)
                levels_bad_ = true;
            else
                (frames_[depth_ - 2].where == Where::Bids ? out_.depth.bids : out_.depth.asks).push_back(row_);
        }
        return pop();
    }

    // Returning false makes sax_parse fail, which parse reports as Malformed.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    StreamMessages::Result finish();

private:
    enum class Where { Root, Data, K, Bids, Asks, Row, Other };
    enum class Type { String, Number, Other };

    // One field the client reads: where it was seen last and what it held.
    struct Field {
        // Missing means the key never appeared, Bad that its last value could not be used.
        enum class State { Missing, Ok, Bad };
        State state = State::Missing;
        bool object = false, array = false; // a container was the value
        bool boolean = false;
        int64_t integer = 0;
        double decimal = 0.0;
        int decimals = 0; // of the decimal's text, trailing zeros aside
        bool is_bool = false, is_int = false, is_decimal = false, is_text = false;
        std::string text;

        // Every setter clears the previous kind first, so a key repeated in one message counts
        // only with its last value.
        void reset_kind() { is_bool = is_int = is_decimal = is_text = object = array = false; }
        void set_bad() { reset_kind(), state = State::Bad; }
        void set_container(bool is_object)
        {
            reset_kind();
            (is_object ? object : array) = true;
            state = State::Ok;
        }
        void set_bool(bool v) { reset_kind(), is_bool = true, boolean = v, state = State::Ok; }
        void set_int(int64_t v) { reset_kind(), is_int = true, integer = v, state = State::Ok; }
        void set_text(const std::string& v) { reset_kind(), is_text = true, text = v, state = State::Ok; }
        void set_decimal(const std::string& v)
        {
            reset_kind();
            // decimals is set even when the text does not parse; the field is then Bad and
            // is_decimal stays false.
            state = SymbolRules::parse_decimal(v, decimal) ? (is_decimal = true, State::Ok) : State::Bad;
            decimals = SymbolRules::decimal_precision(v);
        }
    };

    struct Frame {
        Where where = Where::Other;
        Field* field = nullptr; // objects: the field of the current key (null: not read)
        int count = 0;          // rows: elements seen
    };

    // Keys are read only in the root, data and k objects, and only by these exact names. In data,
    // finish uses c as the ticker's last price and P as its change percent.
    Field* field_for(Where where, const std::string& k)
    {
        switch (where) {
        case Where::Root:
            return k == "stream" ? &stream_ : k == "data" ? &data_ : nullptr;
        case Where::Data:
            if (k.size() != 1)
                return nullptr;
            switch (k[0]) {
            case 's': return &symbol_;
            case 'k': return &k_;
            case 'c': return &c_;
            case 'P': return &change_;
            case 'U': return &first_id_;
            case 'u': return &final_id_;
            case 'b': return &bids_;
            case 'a': return &asks_;
            default: return nullptr;
            }
        case Where::K:
            if (k.size() != 1)
                return nullptr;
            switch (k[0]) {
            case 't': return &kt_;
            case 'o': return &ko_;
            case 'h': return &kh_;
            case 'l': return &kl_;
            case 'c': return &kc_;
            case 'v': return &kv_;
            case 'x': return &kx_;
            default: return nullptr;
            }
        default:
            return nullptr;
        }
    }

    // depth_ keeps counting past kMaxDepth, but frames there are not stored. At a depth of 9 this
    // returns null, so anything that deep is ignored.
    Frame* top_frame() { return depth_ > 0 && depth_ <= kMaxDepth ? &frames_[depth_ - 1] : nullptr; }

    // The field the value now arriving belongs to (null when it is not read).
    Field* slot()
    {
        Frame* top = top_frame();
        return top ? top->field : nullptr;
    }

    // A scalar value arrived in the current container.
    bool value(Type type)
    {
        Frame* top = top_frame();
        // A scalar directly in a level list flags the levels. In a row, the first two elements
        // must be strings; any further elements are counted but not checked.
        if (top && (top->where == Where::Bids || top->where == Where::Asks))
            levels_bad_ = true; // a level list holds rows only
        if (top && top->where == Where::Row) {
            if (top->count < 2 && type != Type::String)
                levels_bad_ = true;
            ++top->count;
        }
        return true;
    }

    // A container opens inside a row: an element of the wrong kind.
    void row_container()
    {
        Frame* top = top_frame();
        // An object or array among a row's first two elements flags the row.
        if (top && top->where == Where::Row) {
            if (top->count < 2)
                levels_bad_ = true;
            ++top->count;
        }
    }

    void row_element(const std::string& v)
    {
        Frame* top = top_frame();
        double number = 0.0;
        // The first two elements become price then quantity, so ["0.5","3"] gives price 0.5 and
        // quantity 3. An unparsable one flags the levels.
        if (top->count < 2) {
            if (!SymbolRules::parse_decimal(v, number))
                levels_bad_ = true;
            else if (top->count == 0)
                row_.price = number;
            else
                row_.quantity = number;
        }
        ++top->count;
    }

    bool push(Where where)
    {
        // A level rows array holding something else than rows is malformed.
        if (Frame* top = top_frame(); top && (top->where == Where::Bids || top->where == Where::Asks) &&
                                      where != Where::Row)
            levels_bad_ = true;
        // depth_ rises even when no frame is stored, so the matching pop stays balanced.
        if (depth_ < kMaxDepth)
            frames_[depth_] = Frame{where, nullptr, 0};
        ++depth_;
        return true;
    }
    bool pop()
    {
        --depth_;
        if (Frame* top = top_frame())
            top->field = nullptr; // a key is followed by one value only
        return true;
    }

    static constexpr size_t kMaxDepth = 8;
    StreamMessages::Message& out_;
    Frame frames_[kMaxDepth];
    size_t depth_ = 0;
    // Set only when the outermost value is an object; a top-level array or scalar leaves it false
    // and finish returns Ignored.
    bool root_object_ = false;
    // Collects any fault in bids or asks, but only Depth messages check it.
    bool levels_bad_ = false;
    DepthLevel row_;
    Field stream_, data_, symbol_, k_, c_, change_, first_id_, final_id_, bids_, asks_;
    Field kt_, ko_, kh_, kl_, kc_, kv_, kx_;
};

StreamMessages::Result Scanner::finish()
{
    using StreamMessages::Kind;
    using StreamMessages::Result;
    using State = Field::State;
    // Anything that is not an object holding stream and data is Ignored, not Malformed.
    if (!root_object_ || !stream_.is_text || data_.state == State::Missing)
        return Result::Ignored; // not an object with "stream" and "data"

    // The stream name and kind are written to out even when a later check rejects the message.
    out_.stream = stream_.text;
    out_.kind = StreamMessages::classify(out_.stream);
    if (out_.kind == Kind::Other)
        return Result::Ignored;
    const std::string symbol = StreamMessages::stream_symbol(out_.stream);
    if (symbol.empty())
        return Result::Ignored;
    // Once the stream names a known kind and symbol, a data part that is not an object, or has no
    // symbol text, is Malformed.
    if (!data_.object)
        return Result::Malformed;
    if (!symbol_.is_text)
        return Result::Malformed;
    // The symbol in data must match the stream name's. With "btcusdt@ticker", a symbol of
    // "ETHUSDT" is Ignored.
    if (symbol_.text != symbol)
        return Result::Ignored;

    auto decimal = [](const Field& f) { return f.is_decimal; };
    switch (out_.kind) {
    case Kind::Kline1m:
    case Kind::KlineInterval: {
        // The interval is the rest of the stream name after "@kline_": "btcusdt@kline_15m" gives
        // "15m".
        out_.kline.interval = out_.stream.substr(out_.stream.find("@kline_") + 7);
        if (!SymbolRules::is_valid_interval(out_.kline.interval))
            return Result::Ignored;
        // The k object needs an integer t, a bool x and decimal strings for o, h, l, c and v.
        if (!k_.object || !kx_.is_bool || !kt_.is_int || !decimal(ko_) || !decimal(kh_) || !decimal(kl_) ||
            !decimal(kc_) || !decimal(kv_))
            return Result::Malformed;
        out_.kline.symbol = symbol;
        out_.kline.closed = kx_.boolean;
        out_.kline.bar = Candle{kt_.integer, ko_.decimal, kh_.decimal, kl_.decimal, kc_.decimal, kv_.decimal};
        return Result::Message;
    }
    case Kind::Ticker:
        if (!decimal(c_) || !decimal(change_))
            return Result::Malformed;
        out_.ticker.symbol = symbol;
        out_.ticker.last_price = c_.decimal;
        out_.ticker.price_decimals = c_.decimals;
        out_.ticker.change_percent = static_cast<float>(change_.decimal);
        return Result::Message;
    case Kind::Depth:
        // U and u must be integers and b and a arrays, with no row flagged during the scan.
        if (!first_id_.is_int || !final_id_.is_int || !bids_.array || !asks_.array || levels_bad_)
            return Result::Malformed;
        out_.depth.symbol = symbol;
        out_.depth.first_update_id = first_id_.integer;
        out_.depth.final_update_id = final_id_.integer;
        return Result::Message;
    case Kind::Other:
        break;
    }
    return Result::Ignored;
}

} // namespace

namespace StreamMessages {

Kind classify(std::string_view stream)
{
    // "@kline_1m" is tested before the general "@kline_" because every 1m stream name also
    // contains the latter.
    if (stream.find("@kline_1m") != std::string_view::npos)
        return Kind::Kline1m;
    if (stream.find("@kline_") != std::string_view::npos)
        return Kind::KlineInterval;
    if (stream.find("@ticker") != std::string_view::npos)
        return Kind::Ticker;
    if (stream.find("@depth") != std::string_view::npos)
        return Kind::Depth;
    return Kind::Other;
}

// Takes the part before '@' and upper-cases it, so "btcusdt@ticker" gives "BTCUSDT". Any character
// other than a lowercase letter or a digit, including an uppercase letter, gives an empty result.
std::string stream_symbol(std::string_view stream)
{
    const size_t at = stream.find('@');
    if (at == std::string_view::npos)
        return {};
    std::string symbol(stream.substr(0, at));
    for (char& c : symbol) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!(c >= '0' && c <= '9'))
            return {};
    }
    return SymbolRules::is_valid_symbol(symbol) ? symbol : std::string();
}

Result parse(std::string_view message, Message& out)
{
    Scanner scanner(out);
    // A syntax error anywhere fails sax_parse, so no partly scanned message reaches finish.
    if (!json::sax_parse(message.begin(), message.end(), &scanner))
        return Result::Malformed;
    return scanner.finish();
}

std::optional<DepthSnapshot> parse_depth_snapshot(std::string_view body)
{
    // Parsing without exceptions yields a discarded value on bad JSON, which is checked here
    // instead of caught.
    const json doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    try {
        DepthSnapshot snapshot;
        snapshot.last_update_id = JsonShape::integer(JsonShape::field(doc, "lastUpdateId"));
        levels(JsonShape::field(doc, "bids"), snapshot.bids);
        levels(JsonShape::field(doc, "asks"), snapshot.asks);
        return snapshot;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace StreamMessages

namespace StreamChart {

bool merge_closed_bar(std::vector<Candle>& history, const Candle& bar)
{
    // A later bar is appended and a bar with the last one's open time replaces it. An older bar is
    // refused: with the last bar opening at 1000, a bar at 940 returns false and leaves the
    // history as it was.
    if (history.empty() || history.back().open_time < bar.open_time) {
        history.push_back(bar);
        return true;
    }
    if (history.back().open_time == bar.open_time) {
        history.back() = bar;
        return true;
    }
    return false;
}

bool update_open_bar(std::vector<Candle>& history, const Candle& bar)
{
    // Only refreshes the last bar when the open times match; a bar for a new period is never
    // appended here.
    if (history.empty() || history.back().open_time != bar.open_time)
        return false;
    history.back() = bar;
    return true;
}

void apply_trade(Candle& candle, double price)
{
    // Sets the close and widens high and low as needed; open and volume stay as they were.
    candle.close = price;
    if (price > candle.high)
        candle.high = price;
    if (price < candle.low)
        candle.low = price;
}

} // namespace StreamChart
