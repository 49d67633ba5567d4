// ctest-libs: advice core
// ctest-labels: tsan asan
#include "advice/ai_bridge.h"
#include "tests/support/answer_pieces.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A prompt of plain letters that the tiny model reads as exactly `n` tokens.
std::string prompt_of_tokens(int n) { return std::string(size_t(n - 2), 'a'); }

// The pieces of an answer that runs from a prompt of `prompt_tokens` to the end of
// the context, each `text`, then the end piece.
std::vector<std::string> run_to_context_end(int prompt_tokens, const std::string& text)
{
    std::vector<std::string> pieces(size_t(AIBridge::kContextTokens - prompt_tokens), text);
    pieces.emplace_back();
    return pieces;
}

std::string too_long(int tokens)
{
    return std::string(AIBridge::kErrorTooLong) + " (" + std::to_string(tokens) + " tokens; at most " +
           std::to_string(AIBridge::kContextTokens - AIBridge::kAnswerRoomTokens) + " leave room for an answer)";
}

std::vector<std::string> answer_of(AIBridge& bridge, const std::string& prompt)
{
    AnswerPieces answer;
    bridge.generate(prompt, answer.callback());
    return answer.wait();
}

class AIBridgeTest : public ::testing::Test {
protected:
    // Writes a tiny model with `options` and loads it into `bridge`.
    void load(const TinyLlamaModel::Options& options = {})
    {
        const std::string path = dir.file("model.gguf");
        ASSERT_TRUE(TinyLlamaModel::write(path, options));
        ASSERT_TRUE(bridge.init(path, TinyLlamaModel::kThreads));
    }
    static TinyLlamaModel::Options favouring(const std::string& token, std::vector<std::string> extra = {})
    {
        TinyLlamaModel::Options options;
        options.extra_tokens = std::move(extra);
        options.favoured_token = TinyLlamaModel::token_id(token, options);
        return options;
    }

    TempDir dir;
    AIBridge bridge;
};

TEST_F(AIBridgeTest, StreamsAnAnswerPieceByPieceOnAWorkerAndEndsItWithTheEmptyPiece)
{
    load();
    ASSERT_TRUE(bridge.is_ready());
    AnswerPieces answer;
    bridge.generate("Hello", answer.callback());
    const auto pieces = answer.wait();

    // "Hello" is 7 tokens: the answer fills the context.
    ASSERT_EQ(pieces.size(), size_t(AIBridge::kContextTokens - 7 + 1));
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        EXPECT_FALSE(pieces[i].empty()) << "piece " << i;
    EXPECT_TRUE(pieces.back().empty());
    for (auto id : answer.threads())
        EXPECT_NE(id, std::this_thread::get_id());

    // The next answer starts from a cleared memory and streams again.
    EXPECT_EQ(answer_of(bridge, "Hello").size(), pieces.size());
}

// Each generated token takes one position of the context, and the answer ends with
// it. A prompt must leave room for an answer; one that does not is refused with its
// token count before anything is decoded. Every answer ends with the empty piece.
TEST_F(AIBridgeTest, APromptFitsWithRoomForTheAnswerWhichRunsToTheEndOfTheContext)
{
    load(favouring("z"));
    const int limit = AIBridge::kContextTokens - AIBridge::kAnswerRoomTokens;
    ASSERT_EQ(bridge.max_prompt_tokens(), limit);
    struct Case {
        int prompt_tokens;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {600, run_to_context_end(600, "z")},
        {limit, run_to_context_end(limit, "z")},
        {limit + 1, {too_long(limit + 1), ""}},
        {AIBridge::kContextTokens + 1, {too_long(AIBridge::kContextTokens + 1), ""}},
        {5000, {too_long(5000), ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer_of(bridge, prompt_of_tokens(c.prompt_tokens)), c.pieces) << c.prompt_tokens << " tokens";
}

// Of several prompts the first that fits is answered; when none does, the error
// names the shortest, and no prompt is chosen (none is decoded).
TEST_F(AIBridgeTest, TheFirstPromptThatFitsIsAnswered)
{
    load(favouring("z"));
    const int limit = bridge.max_prompt_tokens();
    struct Case {
        std::vector<int> prompt_tokens;
        int chosen; // -1: none
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {{1000, 900}, 0, run_to_context_end(1000, "z")},
        {{3000, limit + 1, limit - 100, 20}, 2, run_to_context_end(limit - 100, "z")},
        {{3000, limit + 2, limit + 1}, -1, {too_long(limit + 1), ""}},
        {{}, -1, {too_long(0), ""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> prompts;
        for (int n : c.prompt_tokens)
            prompts.push_back(prompt_of_tokens(n));
        int chosen = -1, chosen_tokens = -1;
        AnswerPieces answer;
        bridge.generate(prompts, answer.callback(), [&](size_t index, int tokens) {
            chosen = int(index);
            chosen_tokens = tokens;
        });
        EXPECT_EQ(answer.wait(), c.pieces) << c.prompt_tokens.size() << " prompts";
        EXPECT_EQ(chosen, c.chosen);
        if (c.chosen >= 0) {
            EXPECT_EQ(chosen_tokens, c.prompt_tokens[size_t(c.chosen)]);
        }
    }
}

TEST_F(AIBridgeTest, AnEndOrControlTokenFirstGivesAnEmptyAnswer)
{
    for (const char* token : {"</s>", "<s>"}) {
        load(favouring(token));
        EXPECT_EQ(answer_of(bridge, "Hello"), std::vector<std::string>{""}) << token;
    }
}

TEST_F(AIBridgeTest, APromptWithNoTokensIsADecodeError)
{
    TinyLlamaModel::Options options;
    options.add_start_token = false;
    load(options);
    EXPECT_EQ(answer_of(bridge, ""), (std::vector<std::string>{AIBridge::kErrorDecode, ""}));
    EXPECT_EQ(answer_of(bridge, "Hello").size(), size_t(AIBridge::kContextTokens - 6 + 1)); // no start token
}

TEST_F(AIBridgeTest, APieceLongerThanTheFirstBufferArrivesWhole)
{
    const std::string long_token(300, 'Q');
    load(favouring(long_token, {long_token}));
    const int prompt = bridge.max_prompt_tokens();
    EXPECT_EQ(answer_of(bridge, prompt_of_tokens(prompt)), run_to_context_end(prompt, long_token));
}

TEST_F(AIBridgeTest, ACancelledLoadFailsAndSaysSo)
{
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("model.gguf")));
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(bridge.init(dir.file("model.gguf"), TinyLlamaModel::kThreads, &cancel));
    EXPECT_FALSE(bridge.is_ready());
    EXPECT_EQ(bridge.load_error(), "loading was cancelled");
}

TEST_F(AIBridgeTest, WithoutAModelARequestEndsAtOnceWithAnError)
{
    const std::vector<std::string> refused = {AIBridge::kErrorNotReady, ""};
    EXPECT_FALSE(bridge.is_ready());
    EXPECT_EQ(answer_of(bridge, "Hello"), refused);

    // A model that failed to load leaves the bridge as unusable as none.
    EXPECT_FALSE(bridge.init(dir.file("missing.gguf")));
    EXPECT_EQ(answer_of(bridge, "Hello"), refused);
}

TEST_F(AIBridgeTest, MissingOrDamagedModelFilesAreRefusedQuietlyWithTheirReason)
{
    const std::string good = dir.file("good.gguf");
    ASSERT_TRUE(TinyLlamaModel::write(good));
    const std::string bytes = dir.read("good.gguf");
    TinyLlamaModel::Options no_vocabulary;
    no_vocabulary.with_vocabulary = false;
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("no_vocabulary.gguf"), no_vocabulary));
    TinyLlamaModel::Options no_tensor;
    no_tensor.left_out_tensor = "blk.1.ffn_up.weight";
    ASSERT_TRUE(TinyLlamaModel::write(dir.file("no_tensor.gguf"), no_tensor));
    dir.write("empty.gguf", "");
    dir.write("text.gguf", "this is not a model\n");
    dir.write("truncated.gguf", bytes.substr(0, bytes.size() / 2));
    dir.write("header_only.gguf", bytes.substr(0, 64));
    std::string flipped = bytes;
    flipped.replace(0, 4, "GGUG");
    dir.write("bad_magic.gguf", flipped);

    // Each refusal says why in one line (what the library logged, without its function names).
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"missing.gguf", "failed to open GGUF file"},
        {"empty.gguf", "failed to read magic"},
        {"text.gguf", "invalid magic characters: 'this', expected 'GGUF'"},
        {"truncated.gguf", "model is corrupted or incomplete"},
        {"header_only.gguf", "exceeds remaining file size"},
        {"bad_magic.gguf", "invalid magic characters: 'GGUG', expected 'GGUF'"},
        {"no_vocabulary.gguf", "error loading model vocabulary: cannot find tokenizer vocab in model file"},
        {"no_tensor.gguf", "tensor 'blk.1.ffn_up.weight' not found"},
    };
    testing::internal::CaptureStderr(); // llama.cpp's own log stays silent
    for (const Case& c : cases) {
        EXPECT_FALSE(bridge.init(dir.file(c.file))) << c.file;
        EXPECT_FALSE(bridge.is_ready()) << c.file;
        const std::string reason = bridge.load_error();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.file << ": " << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << c.file << ": " << reason;
        // No "function_name: " in front of the message, however many the library put there.
        const size_t colon = reason.find(": ");
        EXPECT_TRUE(colon == std::string::npos || reason.substr(0, colon).find(' ') != std::string::npos)
            << c.file << ": " << reason;
    }
    EXPECT_TRUE(bridge.init(good, TinyLlamaModel::kThreads));
    EXPECT_TRUE(bridge.is_ready());
    EXPECT_EQ(bridge.load_error(), "");
    answer_of(bridge, "Hello");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The first piece's callback holds the worker until the stop request is visible, so
// a stop made after `answer.wait_first_piece()` lands in the middle of the answer.
class HeldAnswer {
public:
    explicit HeldAnswer(AIBridge& bridge) : bridge_(bridge) {}
    AIBridge::PieceCallback callback()
    {
        return [this, inner = answer.callback()](const std::string& piece) {
            inner(piece);
            while (!piece.empty() && !bridge_.stop_requested())
                std::this_thread::yield();
        };
    }
    AnswerPieces answer;

private:
    AIBridge& bridge_;
};

TEST_F(AIBridgeTest, StopDuringAnAnswerEndsItAfterTheCurrentToken)
{
    load();
    HeldAnswer held(bridge);
    bridge.generate("Hello", held.callback());
    held.answer.wait_first_piece();
    bridge.stop();
    const auto pieces = held.answer.wait();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_FALSE(pieces[0].empty());
    EXPECT_TRUE(pieces[1].empty());
}

// A stop that comes once the prompt is chosen but before it is decoded: the answer
// ends without text and without an error.
TEST_F(AIBridgeTest, StopBeforeThePromptIsDecodedEndsTheAnswerEmpty)
{
    load();
    AnswerPieces answer;
    std::atomic<bool> chosen{false};
    bridge.generate(std::vector<std::string>{"Hello"}, answer.callback(), [&](size_t, int) {
        chosen = true;
        while (!bridge.stop_requested())
            std::this_thread::yield();
    });
    while (!chosen)
        std::this_thread::yield();
    bridge.stop();
    EXPECT_EQ(answer.wait(), std::vector<std::string>{""});
}

TEST_F(AIBridgeTest, ANewRequestStopsTheRunningAnswerBeforeItStarts)
{
    load();
    HeldAnswer first(bridge);
    bridge.generate("Hello", first.callback());
    first.answer.wait_first_piece();
    AnswerPieces second;
    bridge.generate("Hello", second.callback());
    EXPECT_EQ(first.answer.wait().size(), 2u); // ended before the second began
    EXPECT_EQ(second.wait().size(), size_t(AIBridge::kContextTokens - 7 + 1));
}

TEST_F(AIBridgeTest, DestroyingTheBridgeDuringAnAnswerJoinsTheWorkerFirst)
{
    TinyLlamaModel::write(dir.file("model.gguf"));
    auto owned = std::make_unique<AIBridge>();
    ASSERT_TRUE(owned->init(dir.file("model.gguf"), TinyLlamaModel::kThreads));
    HeldAnswer held(*owned);
    owned->generate("Hello", held.callback());
    held.answer.wait_first_piece();
    owned.reset();
    EXPECT_EQ(held.answer.wait().size(), 2u);
}

TEST_F(AIBridgeTest, LoadingAnotherModelStopsTheRunningAnswerFirst)
{
    load();
    HeldAnswer held(bridge);
    bridge.generate("Hello", held.callback());
    held.answer.wait_first_piece();
    const std::string other = dir.file("other.gguf");
    ASSERT_TRUE(TinyLlamaModel::write(other, favouring("z")));
    ASSERT_TRUE(bridge.init(other, TinyLlamaModel::kThreads));
    EXPECT_EQ(held.answer.wait().size(), 2u);
    EXPECT_EQ(answer_of(bridge, prompt_of_tokens(2000)), (std::vector<std::string>{too_long(2000), ""}));
    EXPECT_EQ(answer_of(bridge, prompt_of_tokens(1000)), run_to_context_end(1000, "z"));
}

} // namespace
