#pragma once
// The local language model behind the AI advice panel: owns a llama.cpp model, its
// context and sampler chain, and answers one question at a time on a worker thread,
// handing the answer out piece by piece through a callback and closing every
// answer, whatever happened, with one empty piece.
//
// A question comes as one or more prompts, most wanted first (the advice question
// offers fewer candles in each next one). The worker counts the tokens of each
// before anything is decoded and answers the first that leaves kAnswerRoomTokens of
// the context for the answer; when none does, the answer is an error and nothing is
// decoded. The answer runs until an end-of-generation token, a stop request or the
// end of the context.
//
// Threads: `init`, `generate`, `stop` and the destructor belong to one owner thread
// at a time (a loader thread may run `init` and hand the bridge over once it has
// returned). The worker reads the model, context and sampler; the owner writes them
// only while no worker runs, so they need no lock. The callbacks run on the worker
// thread and must not call back into the bridge.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct llama_model;
struct llama_context;
struct llama_sampler;

class AIBridge {
public:
    using PieceCallback = std::function<void(const std::string&)>;
    // Called once the worker has picked a prompt: its index among those offered and its tokens.
    using ChoiceCallback = std::function<void(size_t index, int tokens)>;

    // The context, and the prompt batch; smaller when the model was trained on less.
    static constexpr int kContextTokens = 2048;
    static constexpr int kAnswerRoomTokens = 256; // a prompt leaves at least this much for the answer
    static constexpr int kMaxPieceBytes = 256;    // first try; longer pieces get a bigger buffer
    // Compute threads when none are asked for: the fastest count measured on a busy
    // machine (bench/advice_bridge_bench.cpp); never more than the machine's cores.
    static constexpr int kDefaultThreads = 2;

    // The error pieces (each followed by the empty end piece). A prompt that does not
    // fit gets kErrorTooLong followed by the token counts.
    static constexpr const char* kErrorNotReady = "Error: no model loaded";
    static constexpr const char* kErrorDecode = "Error: llama_decode failed";
    static constexpr const char* kErrorTokenize = "Error: the prompt could not be tokenised";
    static constexpr const char* kErrorTooLong = "Error: the model's context is too small for the question";
    static constexpr const char* kErrorNoThread = "Error: no thread could be started for the answer";

    AIBridge() = default;
    ~AIBridge();
    AIBridge(const AIBridge&) = delete;
    AIBridge& operator=(const AIBridge&) = delete;

    // Loads a GGUF model file and prepares the context and sampler. Stops a running
    // answer and drops a model loaded before. False when the model or the context
    // cannot be created (load_error() then says why); the bridge then answers every
    // prompt with an error piece. `threads`: compute threads, 0 for kDefaultThreads,
    // at most the machine's cores (more only wait on each other at every step).
    // `cancel`, when given, is polled while the file loads: raised, the load fails.
    bool init(const std::string& model_path, int threads = 0, const std::atomic<bool>* cancel = nullptr);

    // Why the last init failed, in one line; empty after a successful one.
    const std::string& load_error() const { return load_error_; }

    // Stops and joins a running answer, then answers on a new worker thread (when no
    // thread can be started, the error and end pieces come on this thread).
    void generate(const std::string& prompt, PieceCallback on_piece);
    void generate(std::vector<std::string> prompts, PieceCallback on_piece, ChoiceCallback on_choice = {});

    // Asks the running answer to stop after its current token (or to abandon the
    // prompt being decoded) and joins it.
    void stop();

    // The context of the loaded model: kContextTokens, or less when the model was
    // trained on a shorter one.
    int context_tokens() const;
    // The most tokens a prompt may have: the context less the room for the answer.
    int max_prompt_tokens() const;

    bool is_ready() const { return ready.load(std::memory_order_acquire); }
    // True from a stop request until the next answer starts (a worker polls it).
    bool stop_requested() const { return stop_flag.load(std::memory_order_acquire); }

private:
    void release_model();
    void answer(const std::vector<std::string>& prompts, const PieceCallback& on_piece,
                const ChoiceCallback& on_choice);

    // Written by the owner thread only while no worker runs; read by the worker.
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    llama_sampler* sampler = nullptr;
    std::string load_error_; // owner thread only
    std::thread worker;      // owner thread only
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> ready{false};
};
