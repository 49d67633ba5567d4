#pragma once
// The advice text that the AI panel shows, shared by the UI thread and the
// language model's worker thread.
#include "advice/ai_bridge.h"
#include "core/candle.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

extern std::string ai_advice;          // guarded by ai_advice_mtx
extern std::string ai_advice_subject;  // guarded by ai_advice_mtx: what the last question was about; "" before one
extern std::mutex ai_advice_mtx;       // held only to copy, replace or append text
extern std::atomic<bool> ai_is_thinking; // from a request until its answer is complete

// The answer callback: the first piece of an answer replaces the text, later pieces
// are appended, and the empty piece ends the answer (and the thinking state).
void append_ai_advice_piece(const std::string& piece);

// A copy of the text and its subject, taken together under the lock.
struct AdviceShown {
    std::string subject; // AdvicePrompt::subject of the question, "" before the first
    std::string text;
};
AdviceShown copy_ai_advice();

// The panel's "Ask AI Advice" request: unless an answer is still coming or there are
// fewer than AdvicePrompt::kMinCandles candles, shows "Thinking..." under the subject
// `symbol` (`interval`) and asks `ai` about as many of the newest candles as fit the
// model. True when a question was asked.
bool ask_ai_advice(AIBridge& ai, const std::string& symbol, const std::string& interval,
                   const std::vector<Candle>& candles);
