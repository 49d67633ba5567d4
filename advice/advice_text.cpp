/*
 * Holds the advice panel's shared text. ask_ai_advice sets the thinking flag and a placeholder,
 * then the bridge's worker streams pieces into append_ai_advice_piece. The empty end piece clears
 * the flag.
 */
#include "advice/advice_text.h"

#include "advice/advice_prompt.h"

std::string ai_advice = "Click 'Ask AI Advice' for market analysis.";
std::string ai_advice_subject;
std::mutex ai_advice_mtx;
std::atomic<bool> ai_is_thinking{false};

void append_ai_advice_piece(const std::string& piece)
{
    // False means the next piece replaces the placeholder. When the first piece is already the
    // empty end piece, the text ends up empty.
    static bool first_piece = false; // guarded by ai_advice_mtx: the current answer has started
    std::lock_guard lock(ai_advice_mtx);
    if (!first_piece) {
        ai_advice.clear();
        first_piece = true;
    }
    ai_advice += piece;
    if (piece.empty()) {
        first_piece = false;
        ai_is_thinking.store(false, std::memory_order_release);
    }
}

AdviceShown copy_ai_advice()
{
    std::lock_guard lock(ai_advice_mtx);
    return {ai_advice_subject, ai_advice};
}

bool ask_ai_advice(AIBridge& ai, const std::string& symbol, const std::string& interval,
                   const std::vector<Candle>& candles)
{
    if (candles.size() < AdvicePrompt::kMinCandles || ai_is_thinking.load(std::memory_order_acquire))
        return false;
    // The flag is set before generate, so further requests are refused until the end piece
    // arrives. generate sends that end piece even when no thread starts.
    ai_is_thinking.store(true, std::memory_order_release);
    {
        std::lock_guard lock(ai_advice_mtx);
        ai_advice = "Thinking...";
        ai_advice_subject = AdvicePrompt::subject(symbol, interval);
    }
    // candidates is non-empty here, because the check above ensures at least kMinCandles candles.
    ai.generate(AdvicePrompt::candidates(symbol, interval, candles), append_ai_advice_piece);
    return true;
}
