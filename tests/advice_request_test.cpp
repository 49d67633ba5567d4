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

TEST(AdvicePrompt, NamesTheIntervalAndTheNewestFiftyCandlesOldestFirst)
{
    const std::string header = "Analyze moving BTC/USDT data (4h). Advice: Buy, Sell, Hold. Data:\n";
    const std::string eleven = AdvicePrompt::build("4h", candles(11));
    EXPECT_EQ(eleven.substr(0, header.size()), header);
    EXPECT_EQ(count(eleven, " | "), 11u);
    EXPECT_NE(eleven.find("\nO:100.0 H:101.0 L:100.0 C:100.5 | O:101.0 H:102.0"), std::string::npos);
    const std::string tail = "| O:110.0 H:111.0 L:110.0 C:110.5 | \nAssistant:";
    EXPECT_EQ(eleven.substr(eleven.size() - tail.size()), tail);

    const std::string eighty = AdvicePrompt::build("4h", candles(80));
    EXPECT_EQ(count(eighty, " | "), 50u);
    EXPECT_NE(eighty.find("\nO:130.0 H:131.0"), std::string::npos); // candle 30 is the oldest sent
    EXPECT_EQ(eighty.find("O:129.0"), std::string::npos);
    EXPECT_NE(eighty.find("C:179.5 | \nAssistant:"), std::string::npos);
}

// The prompts offered to the model: the newest 50 candles (or all there are) first,
// then one candle fewer each time down to 11, each naming the newest candles.
TEST(AdvicePrompt, CandidatesGoFromTheNewestFiftyDownToEleven)
{
    EXPECT_TRUE(AdvicePrompt::candidates("1h", candles(10)).empty());
    const auto eleven = AdvicePrompt::candidates("1h", candles(11));
    ASSERT_EQ(eleven.size(), 1u);
    EXPECT_EQ(eleven[0], AdvicePrompt::build("1h", candles(11)));

    const auto list = candles(80);
    const auto prompts = AdvicePrompt::candidates("1h", list);
    ASSERT_EQ(prompts.size(), 40u);
    for (size_t i = 0; i < prompts.size(); ++i) {
        const size_t n = AdvicePrompt::candles_in_candidate(list.size(), i);
        EXPECT_EQ(count(prompts[i], " | "), n) << i;
        EXPECT_EQ(prompts[i], AdvicePrompt::build("1h", list, n)) << i;
        EXPECT_NE(prompts[i].find("C:179.5 | \nAssistant:"), std::string::npos) << i; // ends at the newest
    }
    EXPECT_EQ(AdvicePrompt::candles_in_candidate(80, 39), 11u);
    EXPECT_EQ(AdvicePrompt::candles_in_candidate(20, 0), 20u);
}

TEST(AdvicePrompt, AHugeValueIsCutToItsEntryBufferNotOverflowed)
{
    auto list = candles(11);
    list.back().open = 1e300; // over 300 digits
    const std::string prompt = AdvicePrompt::build("1h", list);
    list.pop_back();
    std::string before = AdvicePrompt::build("1h", list);
    before.resize(before.size() - std::string("\nAssistant:").size());
    ASSERT_EQ(prompt.substr(0, before.size()), before);
    const std::string entry = prompt.substr(before.size(), prompt.size() - before.size() - 11);
    EXPECT_EQ(entry.size(), 127u);
    EXPECT_EQ(entry.substr(0, 6), "O:1000");
    EXPECT_EQ(prompt.substr(prompt.size() - 11), "\nAssistant:");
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
    EXPECT_FALSE(ask_ai_advice(ai, "1h", candles(10)));
    EXPECT_EQ(advice(), "previous answer");
    EXPECT_FALSE(ai_is_thinking.load());

    ai_is_thinking = true; // an answer is still streaming
    EXPECT_FALSE(ask_ai_advice(ai, "1h", candles(11)));
    EXPECT_EQ(advice(), "previous answer");
    ai_is_thinking = false;
}

TEST_F(AskAdvice, WithoutAModelTheRequestEndsWithAnErrorText)
{
    ASSERT_TRUE(ask_ai_advice(ai, "1h", candles(11)));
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
        ASSERT_TRUE(ask_ai_advice(ai, "1h", candles(n)));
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
        if (int(AdvicePrompt::build("1h", list, n).size()) + 2 <= ai.max_prompt_tokens())
            expected = n;
    ASSERT_GT(expected, 11u);
    ASSERT_LT(expected, 50u);

    size_t chosen = 0;
    AnswerPieces answer;
    ai.generate(AdvicePrompt::candidates("1h", list), answer.callback(),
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
    const auto prompts = AdvicePrompt::candidates("1h", list);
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
    ASSERT_TRUE(ask_ai_advice(ai, "1h", list));
    ASSERT_TRUE(wait_until_answered());
    const std::string shown = advice();
    EXPECT_FALSE(shown.empty());
    EXPECT_NE(shown.rfind("Error", 0), 0u) << shown;
}

} // namespace
