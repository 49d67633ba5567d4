/*
 * Parses a klines reply body into candles. A row that is not an array, has fewer than six
 * elements, lacks an integer open time or has a non-decimal value stops the parse; a well-formed
 * row the candle gate refuses is dropped and parsing goes on.
 */
#include "exchange/kline_rows.h"

#include "core/candle_gate.h"
#include "exchange/symbol_rules.h"

#include <nlohmann/json.hpp>

namespace {

bool parse_kline_row(const nlohmann::json& row, Candle& out)
{
    // Elements after the sixth are ignored.
    if (!row.is_array() || row.size() < 6 || !row[0].is_number_integer())
        return false;
    out.open_time = row[0].get<int64_t>();
    double* fields[5] = {&out.open, &out.high, &out.low, &out.close, &out.volume};
    for (size_t i = 0; i < 5; ++i) {
        const auto& v = row[i + 1];
        if (!v.is_string() || !SymbolRules::parse_decimal(v.get_ref<const std::string&>(), *fields[i]))
            return false;
    }
    return true;
}

} // namespace

bool ParseKlineRows(const std::string& body, std::vector<Candle>& rows)
{
    rows.clear();
    // Parsing with exceptions off gives a discarded value for invalid JSON instead of throwing.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return false;
    rows.reserve(json.size());
    for (const auto& row : json) {
        Candle c;
        if (!parse_kline_row(row, c))
            return false;
        if (CandleGate::admit(c)) // a well-formed row with impossible prices is skipped
            rows.push_back(c);
    }
    return true;
}
