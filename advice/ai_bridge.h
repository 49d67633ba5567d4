#pragma once
// The local language model behind the AI advice panel: owns a llama.cpp model, its
// context and sampler chain, and answers one prompt at a time on a worker thread,
// handing the answer out piece by piece through a callback and closing every
// answer, whatever happened, with one empty piece.
//
// Threads: `init`, `generate`, `stop` and the destructor belong to one owner thread
// (the UI thread). The worker reads the model, context and sampler; the owner writes
// them only while no worker runs, so they need no lock. The callback runs on the
// worker thread and must not call back into the bridge.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct llama_model;
struct llama_context;
struct llama_sampler;

class AIBridge {
public:
    using PieceCallback = std::function<void(const std::string&)>;

    // Limits of one answer: the prompt batch (and the context) hold this many tokens,
    // and generation stops when the position reaches kMaxPosition, so a prompt of
    // kMaxPosition tokens or more gets no generated text.
    static constexpr int kContextTokens = 2048;
    static constexpr int kMaxPosition = 512;
    static constexpr int kMaxPieceBytes = 256; // first try; longer pieces get a bigger buffer

    // The error pieces (each followed by the empty end piece).
    static constexpr const char* kErrorNotReady = "Error: no model loaded";
    static constexpr const char* kErrorDecode = "Error: llama_decode failed";
    static constexpr const char* kErrorTokenize = "Error: the prompt could not be tokenised";
    static constexpr const char* kErrorTooLong = "Error: the prompt is too long for the model's context";
    static constexpr const char* kErrorNoThread = "Error: no thread could be started for the answer";

    AIBridge() = default;
    ~AIBridge();
    AIBridge(const AIBridge&) = delete;
    AIBridge& operator=(const AIBridge&) = delete;

    // Loads a GGUF model file and prepares the context and sampler. Stops a running
    // answer and drops a model loaded before. False when the model or the context
    // cannot be created; the bridge then answers every prompt with an error piece.
    // `threads`: compute threads of the context; 0 for llama.cpp's default, at most
    // the machine's cores (more only wait on each other at every step).
    bool init(const std::string& model_path, int threads = 0);

    // Stops and joins a running answer, then answers `prompt` on a new worker thread
    // (when no thread can be started, the error and end pieces come on this thread).
    void generate(const std::string& prompt, PieceCallback on_piece);

    // Asks the running answer to stop after its current token and joins it.
    void stop();

    bool is_ready() const { return ready.load(std::memory_order_acquire); }
    // True from a stop request until the next answer starts (a worker polls it).
    bool stop_requested() const { return stop_flag.load(std::memory_order_acquire); }

private:
    void release_model();
    void generate_worker(const std::string& prompt, const PieceCallback& on_piece);
    void answer(const std::string& prompt, const PieceCallback& on_piece);

    // Written by the owner thread only while no worker runs; read by the worker.
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    llama_sampler* sampler = nullptr;
    std::thread worker; // owner thread only
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> ready{false};
};
