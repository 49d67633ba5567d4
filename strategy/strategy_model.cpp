/*
 * Helpers for the strategy model: block kind labels, UTF-8-safe cutting of text into fixed
 * buffers, range checks and refusal reasons for typed or stored numbers and schedule times,
 * variable comparison, and persistent strategy ids. Each function stands alone, without shared
 * state, except the id generator, which is seeded once on first use.
 */
#include "strategy/strategy_model.h"

#include "core/number_text.h"
#include "strategy/strategy_clock.h"

#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

// The switch lists every enumerator; values read from a file outside 0..4 fall through to "?".
const char* block_type_label(BlockType type)
{
    switch (type) {
    case BlockType::IF: return "IF";
    case BlockType::SIGNAL: return "SIGNAL";
    case BlockType::WAIT: return "WAIT";
    case BlockType::CMD: return "CMD";
    case BlockType::VAR: return "VAR";
    }
    return "?";
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    // text[cut] exists because the size exceeds max_bytes; if it is a continuation byte, the
    // character it belongs to started before the cut. Example: "aé" (3 bytes) with max 2 backs up
    // from the second byte of "é" to 1 and returns "a".
    size_t cut = max_bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

void copy_to_text_buffer(char* buffer, size_t size, std::string_view text)
{
    if (size == 0)
        return;
    // One byte is kept back for the terminator, so a 64-byte buffer holds at most 63 bytes of
    // text.
    std::string_view kept = utf8_prefix(text, size - 1);
    std::memcpy(buffer, kept.data(), kept.size());
    // Zeroes the terminator and every byte after it, so no earlier contents remain past the text.
    std::memset(buffer + kept.size(), 0, size - kept.size());
}

namespace {

constexpr const char* kTimeOfDay = "A time of day from 00:00 to 23:59 (hours:minutes).";

std::string number_text(double value)
{
    char buf[40];
    // %.15g prints at most 15 significant digits, so 1e15 comes out as "1e+15".
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

} // namespace

std::string range_text(const NumberRange& range)
{
    return std::string(range.whole ? "a whole number from " : "from ") + number_text(range.min) + " to " +
           number_text(range.max);
}

bool number_fits(double value, const NumberRange& range)
{
    // NaN and infinities fail isfinite; with `whole`, 2.5 is refused even inside 1..10.
    return std::isfinite(value) && value >= range.min && value <= range.max &&
           (!range.whole || value == std::floor(value));
}

std::string stored_value_refusal(double value, const NumberRange& range)
{
    if (number_fits(value, range))
        return {};
    const std::string allowed = "Allowed: " + range_text(range) + ".";
    if (!std::isfinite(value))
        return "The stored value is not a finite number. " + allowed;
    return std::string("The stored value ") + NumberText::plain(value) + " is refused. " + allowed;
}

NumberEntry read_number_entry(std::string_view text, const NumberRange& range)
{
    NumberEntry entry;
    const NumberText::PlainReading read = NumberText::read_plain(text);
    // A text that is not a plain decimal gets its own reason; an empty or out-of-range text gets
    // the allowed range instead.
    if (read.state == NumberText::PlainReading::NotPlain) {
        entry.reason = NumberText::not_plain_reason(text);
        return entry;
    }
    if (read.state == NumberText::PlainReading::Empty || !number_fits(read.value, range)) {
        entry.reason = "Allowed: " + range_text(range) + ".";
        return entry;
    }
    entry.ok = true;
    entry.value = read.value;
    return entry;
}

std::string time_entry_refusal(std::string_view text)
{
    // An empty text means no time and is accepted; time_to_minutes gives a negative value for
    // anything it cannot read.
    if (text.empty() || time_to_minutes(text) >= 0)
        return {};
    return kTimeOfDay;
}

std::string schedule_time_refusal(std::string_view text, bool active)
{
    if (text.empty())
        return active ? std::string("Empty while ticked. ") + kTimeOfDay : std::string();
    if (time_to_minutes(text) >= 0)
        return {};
    // Quotes at most 32 bytes of the stored text, cut on a character boundary.
    return "Not a time of day: \"" + std::string(utf8_prefix(text, 32)) + "\". " + kTimeOfDay;
}

bool StrategyVariable::operator==(const StrategyVariable& o) const
{
    // The value buffer is compared only up to its terminator; `refused` and `typed_name` take no
    // part.
    return name() == o.name() && v == o.v && nd == o.nd && buffer_text(vb) == buffer_text(o.vb);
}

uint64_t generate_strategy_id()
{
    static std::mt19937_64 generator = [] {
        std::random_device device;
        const uint64_t r1 = device();
        const uint64_t r2 = device();
        const auto t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        // Two random_device draws fill the low and high 32 bits of the seed, which is then XORed
        // with the steady clock's nanoseconds.
        return std::mt19937_64(((r1 & 0xFFFFFFFFull) | (r2 << 32)) ^ t);
    }();
    return draw_nonzero_id(generator);
}
