#include "advice/ai_bridge.h"

#include <llama.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// The error messages that llama.cpp and ggml log on this thread while a model loads;
// null when nobody listens. Thread-local: the logger is process-wide, a load is not.
thread_local std::string* load_log = nullptr;
thread_local bool continuing_error = false; // the last message logged here was an error

void on_log(ggml_log_level level, const char* text, void*)
{
    if (!load_log || !text)
        return;
    if (level != GGML_LOG_LEVEL_CONT)
        continuing_error = level == GGML_LOG_LEVEL_ERROR;
    if (!continuing_error)
        return;
    if (level == GGML_LOG_LEVEL_ERROR && !load_log->empty() && load_log->back() != '\n')
        *load_log += '\n';
    *load_log += text;
}

// llama.cpp and ggml write their progress to stderr unless told otherwise; the
// application keeps the console for its own messages. The logger is global and not
// thread-safe to set, so it is set once, before the first model is loaded.
void init_library_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(on_log, nullptr);
        llama_backend_init();
    });
}

// The message without the function names that the library puts before it
// ("llama_model_load: check_tensor_dims: tensor ..." -> "tensor ...").
std::string without_function_names(std::string message)
{
    for (;;) {
        const size_t colon = message.find(": ");
        if (colon == 0 || colon == std::string::npos)
            return message;
        const bool identifier = std::all_of(message.begin(), message.begin() + std::ptrdiff_t(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
        if (!identifier || std::isdigit(static_cast<unsigned char>(message[0])))
            return message;
        message.erase(0, colon + 2);
    }
}

// One line out of the library's error log: the first message that names a cause
// ("...: error loading model: <cause>" or a file-format complaint), without the
// function names that prefix it.
std::string load_reason(const std::string& log)
{
    std::string line;
    size_t start = 0;
    while (start < log.size()) {
        const size_t end = std::min(log.find('\n', start), log.size());
        std::string candidate = log.substr(start, end - start);
        start = end + 1;
        const size_t cause = candidate.rfind("error loading model: ");
        if (cause != std::string::npos)
            candidate = candidate.substr(cause + 21);
        candidate = without_function_names(candidate);
        if (candidate.empty() || candidate.find("failed to load model") != std::string::npos)
            continue; // says that it failed, not why
        line = candidate;
        break;
    }
    if (line.empty())
        line = "llama.cpp could not read it as a model";
    constexpr size_t kMaxReason = 200;
    if (line.size() > kMaxReason)
        line = line.substr(0, kMaxReason - 3) + "...";
    return line;
}

// The prompt's tokens, with the model's start token and special tokens parsed;
// nothing when the tokeniser fails.
std::optional<std::vector<llama_token>> tokenize(const llama_vocab* vocab, const std::string& prompt)
{
    if (prompt.size() > size_t(INT32_MAX) - 2)
        return std::nullopt;
    const auto text_len = int32_t(prompt.size());
    std::vector<llama_token> tokens(prompt.size() + 2);
    int32_t n = llama_tokenize(vocab, prompt.data(), text_len, tokens.data(), int32_t(tokens.size()), true, true);
    if (n < 0 && n != INT32_MIN) { // too small a buffer: -n is the size it needs
        tokens.resize(size_t(-int64_t(n)));
        n = llama_tokenize(vocab, prompt.data(), text_len, tokens.data(), int32_t(tokens.size()), true, true);
    }
    if (n < 0)
        return std::nullopt;
    tokens.resize(size_t(n));
    return tokens;
}

// The text of one token (special tokens rendered). A negative return of
// llama_token_to_piece is the size it needs: the piece is read again into a buffer of
// that size rather than cut.
std::string token_text(const llama_vocab* vocab, llama_token token)
{
    std::string text(AIBridge::kMaxPieceBytes, '\0');
    int32_t n = llama_token_to_piece(vocab, token, text.data(), int32_t(text.size()), 0, true);
    if (n < 0 && n != INT32_MIN) {
        text.resize(size_t(-int64_t(n)));
        n = llama_token_to_piece(vocab, token, text.data(), int32_t(text.size()), 0, true);
    }
    text.resize(n > 0 ? size_t(n) : 0);
    return text;
}

// The threads asked for (or the measured default) but no more than the machine has:
// ggml's threads meet at a barrier after every step, so one thread more than there
// are cores makes every step wait for the scheduler.
int32_t compute_threads(int requested)
{
    const auto cores = int32_t(std::thread::hardware_concurrency());
    const int32_t wanted = requested > 0 ? requested : AIBridge::kDefaultThreads;
    return cores > 0 ? std::min(wanted, cores) : wanted;
}

// kContextTokens, or the model's training context when that is shorter: a model
// reads no further than it was trained to, past that its answers are noise.
int32_t context_of(const llama_model* model)
{
    const int32_t trained = llama_model_n_ctx_train(model);
    return trained > 0 ? std::min(trained, int32_t(AIBridge::kContextTokens)) : AIBridge::kContextTokens;
}

void put(llama_batch& batch, llama_token token, llama_pos pos, bool logits)
{
    const int i = batch.n_tokens++;
    batch.token[i] = token;
    batch.pos[i] = pos;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = logits;
}

// A batch freed when it goes out of scope, on every path.
struct ScopedBatch {
    explicit ScopedBatch(int32_t capacity) : batch(llama_batch_init(capacity, 0, 1)) {}
    ~ScopedBatch() { llama_batch_free(batch); }
    ScopedBatch(const ScopedBatch&) = delete;
    ScopedBatch& operator=(const ScopedBatch&) = delete;
    llama_batch batch;
};

} // namespace

AIBridge::~AIBridge()
{
    stop(); // the worker uses the model: it is joined before anything is freed
    release_model();
}

void AIBridge::release_model()
{
    ready.store(false, std::memory_order_release);
    if (sampler) {
        llama_sampler_free(sampler);
        sampler = nullptr;
    }
    if (ctx) {
        llama_free(ctx);
        ctx = nullptr;
    }
    if (model) {
        llama_model_free(model);
        model = nullptr;
    }
}

bool AIBridge::init(const std::string& model_path, int threads, const std::atomic<bool>* cancel)
{
    stop();
    release_model();
    init_library_once();
    load_error_.clear();

    std::string log;
    load_log = &log;
    llama_model_params model_params = llama_model_default_params();
    model_params.n_gpu_layers = -1; // all layers on the GPU, where there is one
    if (cancel) {
        model_params.progress_callback = [](float, void* flag) {
            return !static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_acquire);
        };
        model_params.progress_callback_user_data = const_cast<std::atomic<bool>*>(cancel);
    }
    model = llama_model_load_from_file(model_path.c_str(), model_params);
    if (!model) {
        load_log = nullptr;
        load_error_ = cancel && cancel->load() ? "loading was cancelled" : load_reason(log);
        return false;
    }

    llama_context_params ctx_params = llama_context_default_params();
    const auto context = uint32_t(context_of(model));
    ctx_params.n_ctx = context;
    ctx_params.n_batch = context; // the whole prompt in one decode
    ctx_params.n_threads = compute_threads(threads);
    ctx_params.n_threads_batch = compute_threads(threads);
    // A raised stop flag also abandons a prompt decode half-way.
    ctx_params.abort_callback = [](void* flag) {
        return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_acquire);
    };
    ctx_params.abort_callback_data = &stop_flag;
    ctx = llama_init_from_model(model, ctx_params);
    load_log = nullptr;
    if (!ctx) {
        load_error_ = "no context could be made for it: " + load_reason(log);
        llama_model_free(model);
        model = nullptr;
        return false;
    }

    sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.8f));
    llama_sampler_chain_add(sampler, llama_sampler_init_dist(1234));

    stop_flag.store(false, std::memory_order_release);
    ready.store(true, std::memory_order_release);
    return true;
}

int AIBridge::context_tokens() const
{
    if (!ctx)
        return kContextTokens;
    // The library may round the context up; the model's own limit still holds.
    return int(std::min<uint32_t>({llama_n_ctx(ctx), llama_n_batch(ctx), uint32_t(context_of(model))}));
}

int AIBridge::max_prompt_tokens() const { return context_tokens() - kAnswerRoomTokens; }

void AIBridge::generate(const std::string& prompt, PieceCallback on_piece)
{
    generate(std::vector<std::string>{prompt}, std::move(on_piece));
}

void AIBridge::generate(std::vector<std::string> prompts, PieceCallback on_piece, ChoiceCallback on_choice)
{
    stop();
    stop_flag.store(false, std::memory_order_release);
    try {
        worker = std::thread([this, prompts = std::move(prompts), on_piece, on_choice = std::move(on_choice)] {
            answer(prompts, on_piece, on_choice);
            on_piece(std::string()); // the end of every answer, also after an error or a stop
        });
    } catch (const std::system_error&) { // no thread to be had: the answer still ends
        on_piece(kErrorNoThread);
        on_piece(std::string());
    }
}

void AIBridge::stop()
{
    stop_flag.store(true, std::memory_order_release);
    if (worker.joinable())
        worker.join();
}

void AIBridge::answer(const std::vector<std::string>& prompts, const PieceCallback& on_piece,
                      const ChoiceCallback& on_choice)
{
    if (!model || !ctx || !sampler || !ready.load(std::memory_order_acquire)) {
        on_piece(kErrorNotReady);
        return;
    }
    const llama_vocab* vocab = llama_model_get_vocab(model);

    // Tokens are counted before anything is decoded: a prompt without room for an
    // answer would only keep the CPU busy for nothing.
    const int limit = max_prompt_tokens();
    std::vector<llama_token> tokens;
    size_t chosen = prompts.size();
    int64_t shortest = INT64_MAX;
    for (size_t i = 0; i < prompts.size() && chosen == prompts.size(); ++i) {
        if (stop_flag.load(std::memory_order_acquire))
            return;
        auto counted = tokenize(vocab, prompts[i]);
        if (!counted) {
            on_piece(kErrorTokenize);
            return;
        }
        shortest = std::min(shortest, int64_t(counted->size()));
        if (int64_t(counted->size()) <= limit) {
            tokens = std::move(*counted);
            chosen = i;
        }
    }
    if (chosen == prompts.size()) {
        char counts[96];
        std::snprintf(counts, sizeof counts, " (%lld tokens; at most %d leave room for an answer)",
                      static_cast<long long>(shortest == INT64_MAX ? 0 : shortest), limit);
        on_piece(std::string(kErrorTooLong) + counts);
        return;
    }
    const auto n_prompt = int(tokens.size());
    if (n_prompt == 0) {
        on_piece(kErrorDecode);
        return;
    }
    if (on_choice)
        on_choice(chosen, n_prompt);
    if (stop_flag.load(std::memory_order_acquire))
        return; // stopped before it began: the prompt is not worth decoding

    llama_memory_clear(llama_get_memory(ctx), true);
    ScopedBatch scoped(kContextTokens);
    llama_batch& batch = scoped.batch;
    for (int i = 0; i < n_prompt; ++i)
        put(batch, tokens[size_t(i)], llama_pos(i), i == n_prompt - 1);
    if (llama_decode(ctx, batch) != 0) {
        if (!stop_flag.load(std::memory_order_acquire)) // a stop aborts the decode: no error
            on_piece(kErrorDecode);
        return;
    }

    const auto context_end = llama_pos(context_tokens());
    for (llama_pos pos = llama_pos(n_prompt); !stop_flag.load(std::memory_order_acquire); ++pos) {
        // Sampling also accepts the token into the chain (this llama.cpp release).
        const llama_token token = llama_sampler_sample(sampler, ctx, -1);
        if (llama_vocab_is_eog(vocab, token) || llama_vocab_is_control(vocab, token))
            break;
        const std::string text = token_text(vocab, token);
        if (!text.empty())
            on_piece(text);
        if (pos + 1 >= context_end)
            break; // the token would not fit the context: the answer ends here
        batch.n_tokens = 0;
        put(batch, token, pos, true);
        if (llama_decode(ctx, batch) != 0)
            break;
    }
}
