/*
 * Reads the JSON of a paper account's file or a tag file as a stream of parse events, so records
 * are handed out one at a time instead of being built into a whole document. read_file pulls the
 * file through ChunkedInput in pieces of up to 1 MiB, ChunkIterator adapts it to the library's SAX
 * parser, and Handler tracks the nesting depth, the current section and the record being built.
 * Balances collect into the Result, while each order goes to the caller's sink as its record
 * closes. Each irregularity marks the result damaged, keeps the first problem's wording and counts
 * lost records. A stop or a read error throws the partial result away, and finish settles what a
 * parse that never found an object means.
 */
#include "exchange/paper_file_reader.h"

#include "core/atomic_file.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace PaperFileReader {

namespace {

using json = nlohmann::json;

// ---- Input in bounded pieces ---------------------------------------------------

class ChunkedInput {
public:
    // The buffer is sized once to a full piece and reused for every read, so memory stays at one
    // piece however large the file is.
    ChunkedInput(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)), buffer_(kChunkBytes) {}

    // The next piece; false at the end, on a read error, or once a stop is requested.
    bool fill()
    {
        if (done_)
            return false;
        // The stop is checked before each read, so a stop takes effect at the next piece boundary,
        // at most one piece after it was requested.
        if (stop_.stop_requested()) {
            stopped_ = true;
            done_ = true;
            return false;
        }
        ssize_t n = 0;
        // A read interrupted by a signal is retried; any other failure keeps its errno for
        // error().
        do {
            n = ::read(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        // A read of 0 bytes is the end of the file, not a failure: error_ stays 0.
        if (n <= 0) {
            if (n < 0)
                error_ = errno;
            done_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
    }
    // Refills lazily: once the parser has consumed the piece, its end check is what triggers the
    // next read.
    bool at_end() { return pos_ >= len_ && !fill(); }
    // Valid only after at_end() returned false, which guarantees pos_ < len_.
    char current() const { return buffer_[pos_]; }
    void advance() { ++pos_; }
    bool stopped() const { return stopped_; }
    int error() const { return error_; } // the errno of a failed read, 0 for none

private:
    static constexpr size_t kChunkBytes = 1u << 20;
    int fd_;
    std::stop_token stop_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool done_ = false;
    bool stopped_ = false;
    int error_ = 0;
};

// A single-pass iterator over ChunkedInput for the JSON library's iterator input.
struct ChunkIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    // Copies share the same ChunkedInput, so advancing one advances all: the iterator is strictly
    // single-pass.
    ChunkedInput* input = nullptr; // null: the end

    char operator*() const { return input->current(); }
    ChunkIterator& operator++()
    {
        input->advance();
        return *this;
    }
    ChunkIterator operator++(int)
    {
        ChunkIterator before = *this;
        input->advance();
        return before;
    }
    bool at_end() const { return input == nullptr || input->at_end(); }
    // Equality only compares whether each side is at its end. A live iterator therefore equals the
    // null end iterator exactly when the input is exhausted, and this is what ends sax_parse.
    bool operator==(const ChunkIterator& other) const { return at_end() == other.at_end(); }
    bool operator!=(const ChunkIterator& other) const { return !(*this == other); }
};

// ---- Record fields -------------------------------------------------------------

enum Field : int {
    kUnknown = -1,
    // orders
    kActive, kAmount, kBase, kCanceled, kFilled, kHandled, kLevel, kOrderId, kParentOrderId, kPrice, kSide,
    kStrategyId, kStrategyName, kSymbol, kTargetPrice, kTime, kUnmatched, kCharged,
    // balances
    kAsset, kFree, kLocked,
};

// Fields run from kActive at 0 to kLocked at 20, so every mask fits in 32 bits.
constexpr uint32_t bit(Field f) { return 1u << static_cast<int>(f); }

// The keys a paper order must have. Base, level, unmatched and charged are left out, so lacking
// them is not damage.
constexpr uint32_t kPaperOrderKeys = bit(kActive) | bit(kAmount) | bit(kCanceled) | bit(kFilled) | bit(kHandled) |
                                     bit(kOrderId) | bit(kParentOrderId) | bit(kPrice) | bit(kSide) |
                                     bit(kStrategyId) | bit(kStrategyName) | bit(kSymbol) | bit(kTargetPrice) |
                                     bit(kTime);
constexpr uint32_t kBalanceKeys = bit(kAsset) | bit(kFree) | bit(kLocked);

// Any key not in the table gives kUnknown, and its value is then ignored by assign.
Field order_field(std::string_view key)
{
    static constexpr std::pair<std::string_view, Field> kKeys[] = {
        {"active", kActive},     {"amount", kAmount},
        {"base", kBase},         {"canceled", kCanceled},
        {"filled", kFilled},     {"handled", kHandled},
        {"level", kLevel},       {"orderId", kOrderId},
        {"parent_order_id", kParentOrderId}, {"price", kPrice},
        {"side", kSide},         {"strategy_id", kStrategyId},
        {"strategy_name", kStrategyName},     {"symbol", kSymbol},
        {"target_price", kTargetPrice},       {"time", kTime},
        {"unmatched", kUnmatched}, // optional: written only while set
        {"charged", kCharged},     // optional: orders a strategy's budget paid for
    };
    for (const auto& [name, field] : kKeys) {
        if (name == key)
            return field;
    }
    return kUnknown;
}

Field balance_field(std::string_view key)
{
    if (key == "asset")
        return kAsset;
    if (key == "free")
        return kFree;
    if (key == "locked")
        return kLocked;
    return kUnknown;
}

// One scalar as the JSON text had it.
struct Scalar {
    // For Text, s points at the parser's own string, which lives only for the duration of the
    // callback.
    enum Kind { Null, Bool, Signed, Unsigned, Float, Text } kind = Null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
    std::string* s = nullptr;
};

// A number written as text: read when the whole text is one, in the C locale.
template <class T>
std::optional<T> number_in_text(const std::string& text)
{
    T value{};
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be one number, with no trailing text, spaces or '+'. For example, "12.5"
    // gives 12.5, but "12.5x" fails because end != last. std::from_chars does not depend on the
    // locale.
    if (ec != std::errc() || end != last || text.empty())
        return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars accepts "inf" and "nan" for doubles; they are refused here.
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return value;
}

// Ok: taken as written. AsText: taken, but the file counts as damaged. Bad: the value spoils its
// record.
enum class Read { Ok, AsText, Bad };

// null_value decides what a JSON null means for each field: amounts, prices and balances read it
// as 0.0, while base, level, charged and usdt read it as NaN.
Read read_double(const Scalar& v, double& out, double null_value)
{
    switch (v.kind) {
    case Scalar::Signed:
        out = static_cast<double>(v.i);
        return Read::Ok;
    case Scalar::Unsigned:
        out = static_cast<double>(v.u);
        return Read::Ok;
    case Scalar::Float:
        out = v.d;
        return Read::Ok;
    case Scalar::Null: // what the JSON library writes for a value that is not finite
        out = null_value;
        return Read::Ok;
    case Scalar::Text:
        if (auto d = number_in_text<double>(*v.s)) {
            out = *d;
            return Read::AsText;
        }
        return Read::Bad;
    case Scalar::Bool:
        break;
    }
    return Read::Bad;
}

Read read_int64(const Scalar& v, int64_t& out)
{
    switch (v.kind) {
    case Scalar::Signed:
        out = v.i;
        return Read::Ok;
    case Scalar::Unsigned:
        // An unsigned value above INT64_MAX, such as 9223372036854775808, is Bad rather than
        // wrapped to a negative number.
        if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return Read::Bad;
        out = static_cast<int64_t>(v.u);
        return Read::Ok;
    case Scalar::Text:
        if (auto i = number_in_text<int64_t>(*v.s)) {
            out = *i;
            return Read::AsText;
        }
        return Read::Bad;
    default:
        return Read::Bad;
    }
}

Read read_uint64(const Scalar& v, uint64_t& out)
{
    // A Signed scalar is not accepted here, so a negative strategy_id is Bad.
    switch (v.kind) {
    case Scalar::Unsigned:
        out = v.u;
        return Read::Ok;
    case Scalar::Text:
        // Text starting with '-' is refused before it reaches from_chars.
        if (!v.s->empty() && (*v.s)[0] != '-') {
            if (auto u = number_in_text<uint64_t>(*v.s)) {
                out = *u;
                return Read::AsText;
            }
        }
        return Read::Bad;
    default:
        return Read::Bad;
    }
}

Read read_bool(const Scalar& v, bool& out)
{
    if (v.kind != Scalar::Bool)
        return Read::Bad;
    out = v.b;
    return Read::Ok;
}

Read read_string(Scalar& v, std::string& out)
{
    if (v.kind != Scalar::Text)
        return Read::Bad;
    // Moves the parser's string into the field instead of copying it.
    out = std::move(*v.s);
    return Read::Ok;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- The event handler -----------------------------------------------------------
//
// Levels: 1 the root object, 2 the "balances" and "orders" arrays, 3 one record,
// 4 and deeper only inside values that are skipped.

class Handler {
public:
    Handler(Records records, const OrderSink& sink, Result& result) : records_(records), sink_(sink), result_(result)
    {
    }

    bool null() { return scalar(Scalar{}); }
    bool boolean(bool v)
    {
        Scalar s;
        s.kind = Scalar::Bool;
        s.b = v;
        return scalar(s);
    }
    bool number_integer(json::number_integer_t v)
    {
        Scalar s;
        s.kind = Scalar::Signed;
        s.i = v;
        return scalar(s);
    }
    bool number_unsigned(json::number_unsigned_t v)
    {
        Scalar s;
        s.kind = Scalar::Unsigned;
        s.u = v;
        return scalar(s);
    }
    bool number_float(json::number_float_t v, const std::string&)
    {
        Scalar s;
        s.kind = Scalar::Float;
        s.d = v;
        return scalar(s);
    }
    bool string(std::string& v)
    {
        Scalar s;
        s.kind = Scalar::Text;
        s.s = &v;
        return scalar(s);
    }
    bool binary(json::binary_t&) { return scalar(Scalar{}); }

    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // At depth 1 the key selects the section for the value that follows. At depth 3 it selects a
    // field, looked up among the balance keys or the order keys depending on the section.
    bool key(std::string& k)
    {
        if (skipping())
            return true;
        if (depth_ == 1) {
            section_ = k == "balances" ? Section::Balances
                     : k == "orders"   ? Section::Orders
                     : k == "usdt"     ? Section::Usdt
                                       : Section::Other;
        } else if (depth_ == 3) {
            field_ = section_ == Section::Balances ? balance_field(k) : order_field(k);
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&)
    {
        damage("the text is not valid JSON at byte " + std::to_string(position));
        // A parse error inside a record counts that cut record as lost. Returning false ends the
        // parse.
        if (depth_ == 3)
            ++result_.lost; // the record it cut
        return false;
    }

    bool sink_stopped() const { return sink_stopped_; }

private:
    enum class Section { None, Balances, Orders, Usdt, Other };

    void damage(const std::string& what)
    {
        // Only the first problem's wording is kept; later ones only set the flag.
        if (!result_.damaged)
            result_.problem = what;
        result_.damaged = true;
    }
    // While skipping, only depth is tracked, so close() can tell when the skipped value ends.
    bool skipping() const { return skip_from_ > 0 && depth_ >= skip_from_; }
    // The value that starts at the next level is passed over whole.
    void skip_next() { skip_from_ = depth_; }
    bool in_record_section() const { return section_ == Section::Balances || section_ == Section::Orders; }

    bool open(bool array)
    {
        // Depth is counted before any other check, so close()'s decrement stays balanced even for
        // skipped values.
        ++depth_;
        if (depth_ > kMaxDepth) {
            damage("the text is nested deeper than " + std::to_string(kMaxDepth) + " levels");
            if (record_open_)
                ++result_.lost;
            return false;
        }
        if (skipping())
            return true;
        switch (depth_) {
        case 1:
            if (array) {
                damage("the text is not a JSON object");
                return false;
            }
            result_.object = true;
            return true;
        case 2:
            // Only an array is accepted for "balances" and "orders". Any other value under a known
            // key is damage and is skipped; values under unknown keys are skipped silently.
            if (in_record_section() && array)
                return true;
            if (section_ != Section::Other)
                damage("\"" + section_name() + "\" is not of its type");
            skip_next();
            return true;
        case 3:
            // An array where a record belongs is lost whole.
            if (array) {
                lose_record("a record is not an object");
                skip_next();
                return true;
            }
            begin_record();
            return true;
        default: // a record's value that is an object or array
            // A container as the value of a known field spoils the record. For an unknown field it
            // is simply skipped.
            if (field_ != kUnknown)
                bad_value();
            skip_next();
            return true;
        }
    }

    bool close()
    {
        const bool was_skipping = skipping();
        // Skipping ends when the container that started it closes. For example, with a field "x":
        // {"a":[1]} in an order, '{' opens depth 4 and sets skip_from_ to 4. '[' and ']' pass at
        // depth 5, and '}' at depth 4 clears skip_from_ and returns without ending the record.
        if (was_skipping && depth_ == skip_from_)
            skip_from_ = 0;
        const int level = depth_--;
        if (was_skipping)
            return true;
        if (level == 3)
            return end_record();
        // Leaving the balances or orders array resets the section, so the next root key selects it
        // afresh.
        if (level == 2)
            section_ = Section::None;
        return true;
    }

    std::string section_name() const
    {
        switch (section_) {
        case Section::Balances:
            return "balances";
        case Section::Orders:
            return "orders";
        case Section::Usdt:
            return "usdt";
        default:
            return "";
        }
    }

    bool scalar(Scalar v)
    {
        if (skipping())
            return true;
        switch (depth_) {
        case 0:
            // A bare scalar as the whole text is not an object, and the parse ends.
            damage("the text is not a JSON object");
            return false;
        case 1:
            if (section_ == Section::Usdt) {
                double usdt = 0.0;
                const Read r = read_double(v, usdt, kNaN);
                // "usdt" reads null as NaN and refuses it, so a null never becomes a balance of 0.
                if (r == Read::Bad || std::isnan(usdt)) {
                    damage("\"usdt\" is not a number");
                } else {
                    if (r == Read::AsText)
                        damage("a number is written as text");
                    result_.usdt = usdt;
                }
            } else if (section_ != Section::Other) {
                damage("\"" + section_name() + "\" is not of its type");
            }
            return true;
        case 2:
            // Only balances and orders arrays reach depth 2 unskipped, so a scalar there is a lost
            // record.
            lose_record("a record is not an object");
            return true;
        case 3:
            assign(v);
            return true;
        default:
            return true;
        }
    }

    void begin_record()
    {
        // Every record starts from default values, so nothing from the previous record carries
        // over.
        record_open_ = true;
        record_bad_ = false;
        seen_ = 0;
        field_ = kUnknown;
        if (section_ == Section::Balances)
            balance_ = Balance{};
        else
            order_ = Order{};
    }

    void lose_record(const std::string& why)
    {
        damage(why);
        ++result_.lost;
    }

    void bad_value()
    {
        record_bad_ = true;
        damage("a value is not of its type");
    }

    void note(Read r)
    {
        // A Bad value makes the whole record lost when it closes; AsText keeps the value but
        // damages the file.
        if (r == Read::Bad)
            bad_value();
        else if (r == Read::AsText)
            damage("a number is written as text");
    }

    void assign(Scalar& v)
    {
        if (field_ == kUnknown)
            return;
        // The key counts as seen even when its value is bad, since a bad record is lost anyway. A
        // repeated key overwrites the earlier value.
        seen_ |= bit(static_cast<Field>(field_));
        if (section_ == Section::Balances) {
            switch (field_) {
            case kAsset:
                return note(read_string(v, balance_.asset));
            case kFree:
                return note(read_double(v, balance_.free, 0.0));
            case kLocked:
                return note(read_double(v, balance_.locked, 0.0));
            default:
                return;
            }
        }
        Order& o = order_;
        switch (field_) {
        case kActive:
            return note(read_bool(v, o.active));
        case kAmount:
            return note(read_double(v, o.amount, 0.0));
        case kBase:
            return note(read_double(v, o.base, kNaN));
        case kCanceled:
            return note(read_bool(v, o.canceled));
        case kFilled:
            return note(read_bool(v, o.filled));
        case kHandled:
            return note(read_bool(v, o.handled));
        case kLevel:
            return note(read_double(v, o.level, kNaN));
        case kOrderId:
            return note(read_int64(v, o.orderId));
        case kParentOrderId:
            return note(read_int64(v, o.parent_order_id));
        case kPrice:
            return note(read_double(v, o.price, 0.0));
        case kSide:
            return note(read_string(v, o.side));
        case kStrategyId:
            return note(read_uint64(v, o.strategy_id));
        case kStrategyName:
            return note(read_string(v, o.strategy_name));
        case kSymbol:
            return note(read_string(v, o.symbol));
        case kTargetPrice:
            return note(read_double(v, o.target_price, 0.0));
        case kTime:
            return note(read_int64(v, o.time));
        case kUnmatched:
            return note(read_bool(v, o.unmatched));
        case kCharged:
            return note(read_double(v, o.charged, kNaN));
        default:
            return;
        }
    }

    bool end_record()
    {
        record_open_ = false;
        // A record with a bad value is counted as lost and never reaches the result or the sink.
        if (record_bad_) {
            ++result_.lost;
            return true;
        }
        if (section_ == Section::Balances) {
            // A balance missing keys is kept with defaults for the missing fields; only the file
            // counts as damaged.
            if ((seen_ & kBalanceKeys) != kBalanceKeys)
                damage("a record lacks some of its keys");
            result_.balances.push_back(std::move(balance_));
            return true;
        }
        if (records_ == Records::Paper) {
            // A paper order without a symbol is lost. One that only lacks required keys is kept,
            // but the file counts as damaged.
            if (order_.symbol.empty()) {
                lose_record("an order names no symbol");
                return true;
            }
            if ((seen_ & kPaperOrderKeys) != kPaperOrderKeys)
                damage("a record lacks some of its keys");
        } else {
            // Tag records carry no trigger state, so these fields are cleared whatever the file
            // held.
            order_.target_price = 0.0; // the tag file has no trigger prices
            order_.unmatched = false;
        }
        ++result_.orders;
        // The sink returning false stops the parse; sink_stopped tells finish this was wanted, not
        // damage.
        if (!sink_(std::move(order_))) {
            sink_stopped_ = true;
            return false;
        }
        return true;
    }

    const Records records_;
    const OrderSink& sink_;
    Result& result_;

    int depth_ = 0;
    // The level of the container being passed over whole.
    int skip_from_ = 0; // the level from which values are passed over (0: none)
    Section section_ = Section::None;
    // The field whose value comes next; kUnknown for keys that are not read.
    int field_ = kUnknown;
    bool record_open_ = false;
    bool record_bad_ = false;
    // One bit per field seen in the current record, compared against kPaperOrderKeys or
    // kBalanceKeys when the record closes.
    uint32_t seen_ = 0;
    Order order_;
    Balance balance_;
    bool sink_stopped_ = false;
};

void finish(Result& result, const Handler& handler)
{
    if (handler.sink_stopped())
        result.stopped = true;
    // Text that never opened a root object is damaged, unless the sink stopped the parse on
    // purpose.
    if (!result.object && !result.stopped)
        result.damaged = true;
    // Damage found without recorded wording gets the not-an-object wording.
    if (result.damaged && result.problem.empty())
        result.problem = "the text is not a JSON object";
}

} // namespace

// For text already in memory: there is no stop token and no read error, so only finish decides the
// result.
Result read_text(std::string_view text, Records records, const OrderSink& sink)
{
    Result result;
    result.opened = true;
    Handler handler(records, sink, result);
    json::sax_parse(text.begin(), text.end(), &handler);
    finish(result, handler);
    return result;
}

Result read_file(const std::string& path, Records records, const OrderSink& sink, std::stop_token stop)
{
    Result result;
    // An empty path gives a Result that was not opened and holds nothing.
    if (path.empty())
        return result;
    const AtomicFile::Opened opened = AtomicFile::open_to_read(path);
    const int fd = opened.fd;
    if (fd < 0) {
        // Failing to open the file is unreadable, not damaged, and the reason comes from
        // AtomicFile.
        result.unreadable = opened.outcome.reason;
        return result;
    }
    result.opened = true;
    ChunkedInput input(fd, std::move(stop));
    Handler handler(records, sink, result);
    json::sax_parse(ChunkIterator{&input}, ChunkIterator{}, &handler);
    ::close(fd);
    if (input.stopped()) {
        // What a stop cut short is not damage.
        result = Result{};
        result.opened = true;
        result.stopped = true;
        return result;
    }
    if (input.error() != 0) {
        // Not damage: the bytes are there, they could not be read.
        result = Result{};
        result.unreadable = std::strerror(input.error());
        return result;
    }
    finish(result, handler);
    return result;
}

} // namespace PaperFileReader
