// ctest-libs: advice core
// ctest-labels: tsan asan
#include "advice/advice_prompt.h"
#include "advice/advice_text.h"
#include "tests/support/answer_pieces.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<Candle> candles(int n, double base = 100.0)
{
    std::vector<Candle> list;
    for (int i = 0; i < n; ++i)
        list.push_back(Candle{int64_t(i) * 60000, base + i, base + 1.04 + i, base - 0.04 + i, base + 0.5 + i, 5.0});
    return list;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string advice()
{
    std::lock_guard lock(ai_advice_mtx);
    return ai_advice;
}

void set_advice(const std::string& text)
{
    std::lock_guard lock(ai_advice_mtx);
    ai_advice = text;
}

// Waits until the answer has ended (the thinking state is over).
bool wait_until_answered()
{
    for (int i = 0; i < 6000 && ai_is_thinking.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !ai_is_thinking.load();
}

TEST(AdvicePrompt, NamesTheSymbolTheIntervalAndTheNewestFiftyCandlesOldestFirst)
{
    const std::string header = "Analyze moving ETH/USDT data (4h). Advice: Buy, Sell, Hold. Data:\n";
    const std::string eleven = AdvicePrompt::build("ETHUSDT", "4h", candles(11));
    EXPECT_EQ(eleven.substr(0, header.size()), header);
    EXPECT_EQ(count(eleven, " | "), 11u);
    EXPECT_NE(eleven.find("\nO:100 H:101.04 L:99.96 C:100.5 | O:101 H:102.04"), std::string::npos) << eleven;
    const std::string tail = "| O:110 H:111.04 L:109.96 C:110.5 | \nAssistant:";
    EXPECT_EQ(eleven.substr(eleven.size() - tail.size()), tail);

    const std::string eighty = AdvicePrompt::build("ETHUSDT", "4h", candles(80));
    EXPECT_EQ(count(eighty, " | "), 50u);
    EXPECT_NE(eighty.find("\nO:130 H:131.04"), std::string::npos); // candle 30 is the oldest sent
    EXPECT_EQ(eighty.find("O:129 "), std::string::npos);
    EXPECT_NE(eighty.find("C:179.5 | \nAssistant:"), std::string::npos);

    EXPECT_EQ(AdvicePrompt::build("BTCUSDT", "1h", candles(11)).rfind("Analyze moving BTC/USDT data (1h).", 0), 0u);
    EXPECT_EQ(AdvicePrompt::subject("ETHUSDT", "15m"), "ETH/USDT (15m)");
    EXPECT_EQ(AdvicePrompt::pair_name("ETHBTC"), "ETHBTC"); // not a USDT pair: as it is
}

// Six significant digits, never fewer decimals than the chart shows, at most eight;
// trailing zeros cost tokens and say nothing.
TEST(AdvicePrompt, PricesKeepSixSignificantDigits)
{
    const std::pair<double, const char*> cases[] = {
        {64000.5, "64000.5"},   {64000.123, "64000.12"}, {3645.25, "3645.25"}, {123.456789, "123.457"},
        {1.2345678, "1.23457"}, {0.1234, "0.1234"},      {0.12345678, "0.123457"}, {0.00123456789, "0.00123457"},
        {0.0000123456, "0.00001235"}, {100.0, "100"},    {0.0, "0"},           {1e300, "1e+300"},
    };
    for (const auto& [price, text] : cases)
        EXPECT_EQ(AdvicePrompt::price_text(price), text) << price;
}

// A coin at 0.12 to 0.14 moving 0.0004 a candle: every candle reads differently
// (with one decimal they all read "O:0.1 H:0.1 L:0.1 C:0.1").
TEST(AdvicePrompt, ACheapCoinsCandlesStayApart)
{
    std::vector<Candle> list;
    for (int i = 0; i < 50; ++i) {
        const double open = 0.1234 + 0.0004 * i;
        list.push_back(Candle{int64_t(i) * 60000, open, open + 0.0003, open - 0.0002, open + 0.0004, 5.0});
    }
    const std::string prompt = AdvicePrompt::build("DOGEUSDT", "1m", list);
    EXPECT_NE(prompt.find("\nO:0.1234 H:0.1237 L:0.1232 C:0.1238 | "), std::string::npos) << prompt;
    std::set<std::string> entries;
    for (size_t at = prompt.find("O:"); at != std::string::npos; at = prompt.find("O:", at + 1))
        entries.insert(prompt.substr(at, prompt.find(" | ", at) - at));
    EXPECT_EQ(entries.size(), 50u);
}

// Candidates: the newest 50 candles (or all there are) first, then one candle fewer
// each time down to 11, each naming the newest candles.
TEST(AdvicePrompt, CandidatesGoFromTheNewestFiftyDownToEleven)
{
    EXPECT_TRUE(AdvicePrompt::candidates("BTCUSDT", "1h", candles(10)).empty());
    const auto eleven = AdvicePrompt::candidates("BTCUSDT", "1h", candles(11));
    ASSERT_EQ(eleven.size(), 1u);
    EXPECT_EQ(eleven[0], AdvicePrompt::build("BTCUSDT", "1h", candles(11)));

    const auto list = candles(80);
    const auto prompts = AdvicePrompt::candidates("BTCUSDT", "1h", list);
    ASSERT_EQ(prompts.size(), 40u);
    for (size_t i = 0; i < prompts.size(); ++i) {
        const size_t n = AdvicePrompt::candles_in_candidate(list.size(), i);
        EXPECT_EQ(count(prompts[i], " | "), n) << i;
        EXPECT_EQ(prompts[i], AdvicePrompt::build("BTCUSDT", "1h", list, n)) << i;
        EXPECT_NE(prompts[i].find("C:179.5 | \nAssistant:"), std::string::npos) << i; // ends at the newest
    }
    EXPECT_EQ(AdvicePrompt::candles_in_candidate(80, 39), 11u);
    EXPECT_EQ(AdvicePrompt::candles_in_candidate(20, 0), 20u);
}

// The answer callback: the first piece replaces "Thinking...", the rest append, the
// empty piece ends the thinking state and the next answer starts afresh.
TEST(AdviceText, PiecesReplaceThenAppendAndTheEmptyPieceEndsTheAnswer)
{
    ai_is_thinking = true;
    set_advice("Thinking...");
    append_ai_advice_piece("Buy");
    EXPECT_EQ(advice(), "Buy");
    append_ai_advice_piece(" now");
    EXPECT_TRUE(ai_is_thinking.load());
    append_ai_advice_piece("");
    EXPECT_EQ(advice(), "Buy now");
    EXPECT_FALSE(ai_is_thinking.load());

    ai_is_thinking = true;
    set_advice("Thinking...");
    append_ai_advice_piece(""); // an empty answer still clears "Thinking..."
    EXPECT_EQ(advice(), "");
    EXPECT_FALSE(ai_is_thinking.load());
    append_ai_advice_piece("Hold");
    append_ai_advice_piece("");
    EXPECT_EQ(advice(), "Hold");
}

class AskAdvice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(wait_until_answered());
        set_advice("previous answer");
    }
    void TearDown() override { ai.stop(); }

    TempDir dir;
    AIBridge ai;
};

TEST_F(AskAdvice, TenCandlesOrAnAnswerInProgressAskNothing)
{
    EXPECT_FALSE(ask_ai_advice(ai, "BTCUSDT", "1h", candles(10)));
    EXPECT_EQ(advice(), "previous answer");
    EXPECT_FALSE(ai_is_thinking.load());

    ai_is_thinking = true; // an answer is still streaming
    EXPECT_FALSE(ask_ai_advice(ai, "BTCUSDT", "1h", candles(11)));
    EXPECT_EQ(advice(), "previous answer");
    ai_is_thinking = false;
}

TEST_F(AskAdvice, WithoutAModelTheRequestEndsWithAnErrorText)
{
    ASSERT_TRUE(ask_ai_advice(ai, "BTCUSDT", "1h", candles(11)));
    ASSERT_TRUE(wait_until_answered());
    EXPECT_EQ(advice(), AIBridge::kErrorNotReady);
}

TEST_F(AskAdvice, AnswersFromTheModelReplaceThinking)
{
    TinyLlamaModel::Options options;
    options.favoured_token = TinyLlamaModel::token_id("B", options);
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("m.gguf"), options));
    ASSERT_TRUE(ai.init(dir.file("m.gguf"), TinyLlamaModel::kThreads));

    for (int n : {11, 80}) {
        ASSERT_TRUE(ask_ai_advice(ai, "BTCUSDT", "1h", candles(n)));
        ASSERT_TRUE(wait_until_answered());
        const std::string text = advice();
        EXPECT_FALSE(text.empty()) << n << " candles";
        EXPECT_EQ(text.find_first_not_of('B'), std::string::npos) << text;
    }
}

// The tiny model spells every character as one token (plus the start token and a
// leading space), so the number of candles that fit is known exactly: the most of
// the newest whose prompt leaves the answer its room.
TEST_F(AskAdvice, AsManyOfTheNewestCandlesAsFitAreAsked)
{
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("m.gguf")));
    ASSERT_TRUE(ai.init(dir.file("m.gguf"), TinyLlamaModel::kThreads));
    const auto list = candles(80, 10000.0); // five-digit prices: 50 candles do not fit
    size_t expected = 0;
    for (size_t n = 50; n >= 11 && expected == 0; --n)
        if (int(AdvicePrompt::build("BTCUSDT", "1h", list, n).size()) + 2 <= ai.max_prompt_tokens())
            expected = n;
    ASSERT_GT(expected, 11u);
    ASSERT_LT(expected, 50u);

    size_t chosen = 0;
    AnswerPieces answer;
    ai.generate(AdvicePrompt::candidates("BTCUSDT", "1h", list), answer.callback(),
                [&](size_t index, int) { chosen = AdvicePrompt::candles_in_candidate(list.size(), index); });
    const auto pieces = answer.wait();
    EXPECT_EQ(chosen, expected);
    ASSERT_GT(pieces.size(), size_t(AIBridge::kAnswerRoomTokens)); // the answer had its room
}

// With llama.cpp's own SentencePiece vocabulary and prices of today's size, the
// question of 80 candles is answered with text from as many of the newest candles
// as fit: one candle more would not have.
TEST_F(AskAdvice, WithARealTokeniserTheQuestionOfEightyCandlesIsAnswered)
{
    TinyLlamaModel::Options options;
    options.vocabulary_file = TinyLlamaModel::kSpmVocabulary;
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("spm.gguf"), options));
    ASSERT_TRUE(ai.init(dir.file("spm.gguf"), TinyLlamaModel::kThreads));

    const auto list = candles(80, 64000.0);
    const auto prompts = AdvicePrompt::candidates("BTCUSDT", "1h", list);
    size_t chosen = prompts.size();
    int tokens = 0;
    AnswerPieces answer;
    ai.generate(prompts, answer.callback(), [&](size_t index, int n) {
        chosen = index;
        tokens = n;
    });
    const auto pieces = answer.wait();
    ASSERT_LT(chosen, prompts.size());
    EXPECT_LE(tokens, ai.max_prompt_tokens());
    std::string text;
    for (const auto& piece : pieces)
        text += piece;
    EXPECT_GT(pieces.size(), 2u);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.rfind("Error", 0), 0u) << text;
    if (chosen > 0) { // the prompt of one candle more is refused unanswered
        AnswerPieces longer;
        ai.generate(prompts[chosen - 1], longer.callback());
        const auto refused = longer.wait();
        ASSERT_EQ(refused.size(), 2u);
        EXPECT_EQ(refused[0].rfind(AIBridge::kErrorTooLong, 0), 0u) << refused[0];
    }
    std::printf("real tokeniser: %zu candles in %d tokens\n", AdvicePrompt::candles_in_candidate(80, chosen), tokens);

    // And through the panel's request.
    ASSERT_TRUE(ask_ai_advice(ai, "BTCUSDT", "1h", list));
    ASSERT_TRUE(wait_until_answered());
    const std::string shown = advice();
    EXPECT_FALSE(shown.empty());
    EXPECT_NE(shown.rfind("Error", 0), 0u) << shown;
}

// A model trained on a shorter context than 2,048 tokens gets a context of its own
// length: the question shrinks to the candles that fit it, and where not even 11 do,
// the answer says that the model's context is too small.
TEST_F(AskAdvice, AModelsOwnShorterContextBoundsTheQuestion)
{
    TinyLlamaModel::Options options;
    options.vocabulary_file = TinyLlamaModel::kSpmVocabulary;
    const auto list = candles(80, 64000.0);

    options.context_length = 1024;
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("1k.gguf"), options));
    ASSERT_TRUE(ai.init(dir.file("1k.gguf"), TinyLlamaModel::kThreads));
    EXPECT_EQ(ai.context_tokens(), 1024);
    size_t chosen = 0;
    int tokens = 0;
    AnswerPieces answer;
    ai.generate(AdvicePrompt::candidates("BTCUSDT", "1h", list), answer.callback(), [&](size_t index, int n) {
        chosen = AdvicePrompt::candles_in_candidate(list.size(), index);
        tokens = n;
    });
    const auto pieces = answer.wait();
    EXPECT_GT(chosen, 11u);
    EXPECT_LT(chosen, 40u);
    EXPECT_LE(tokens, 1024 - AIBridge::kAnswerRoomTokens);
    EXPECT_EQ(pieces.size(), size_t(1024 - tokens + 1)); // the answer ran to the end of this context

    options.context_length = 512;
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("512.gguf"), options));
    ASSERT_TRUE(ai.init(dir.file("512.gguf"), TinyLlamaModel::kThreads));
    EXPECT_EQ(ai.context_tokens(), 512);
    EXPECT_EQ(ai.max_prompt_tokens(), 512 - AIBridge::kAnswerRoomTokens);
    ASSERT_TRUE(ask_ai_advice(ai, "BTCUSDT", "1h", list));
    ASSERT_TRUE(wait_until_answered());
    const std::string shown = advice();
    EXPECT_EQ(shown.rfind(AIBridge::kErrorTooLong, 0), 0u) << shown;
    EXPECT_NE(shown.find("context is too small"), std::string::npos) << shown;
}

} // namespace
