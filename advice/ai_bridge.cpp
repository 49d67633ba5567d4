#include "advice/ai_bridge.h"

#include <llama.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// llama.cpp and ggml write their progress to stderr unless told otherwise; the
// application keeps the console for its own messages. The logger is global and not
// thread-safe to set, so it is set once, before the first model is loaded.
void silence_llama_log()
{
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_backend_init();
    });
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

// The threads asked for (or the library's default) but no more than the machine has:
// ggml's threads meet at a barrier after every step, so one thread more than there
// are cores makes every step wait for the scheduler.
int32_t compute_threads(int requested, int32_t library_default)
{
    const auto cores = int32_t(std::thread::hardware_concurrency());
    const int32_t wanted = requested > 0 ? requested : library_default;
    return cores > 0 ? std::min(wanted, cores) : wanted;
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

bool AIBridge::init(const std::string& model_path, int threads)
{
    stop();
    release_model();
    silence_llama_log();

    llama_model_params model_params = llama_model_default_params();
    model_params.n_gpu_layers = -1; // all layers on the GPU, where there is one
    model = llama_model_load_from_file(model_path.c_str(), model_params);
    if (!model)
        return false;

    llama_context_params ctx_params = llama_context_default_params();
    ctx_params.n_ctx = kContextTokens;
    ctx_params.n_threads = compute_threads(threads, ctx_params.n_threads);
    ctx_params.n_threads_batch = compute_threads(threads, ctx_params.n_threads_batch);
    ctx = llama_init_from_model(model, ctx_params);
    if (!ctx) {
        llama_model_free(model);
        model = nullptr;
        return false;
    }

    sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.8f));
    llama_sampler_chain_add(sampler, llama_sampler_init_dist(1234));

    ready.store(true, std::memory_order_release);
    return true;
}

void AIBridge::generate(const std::string& prompt, PieceCallback on_piece)
{
    stop();
    stop_flag.store(false, std::memory_order_release);
    try {
        worker = std::thread([this, prompt, on_piece] { generate_worker(prompt, on_piece); });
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

void AIBridge::generate_worker(const std::string& prompt, const PieceCallback& on_piece)
{
    answer(prompt, on_piece);
    on_piece(std::string()); // the end of every answer, also after an error or a stop
}

void AIBridge::answer(const std::string& prompt, const PieceCallback& on_piece)
{
    if (!model || !ctx || !sampler || !ready.load(std::memory_order_acquire)) {
        on_piece(kErrorNotReady);
        return;
    }
    llama_memory_clear(llama_get_memory(ctx), true);
    const llama_vocab* vocab = llama_model_get_vocab(model);

    const auto tokens = tokenize(vocab, prompt);
    if (!tokens) {
        on_piece(kErrorTokenize);
        return;
    }
    // The prompt is decoded in one batch: it must fit the batch, the context and the
    // context's largest single decode.
    const auto n_prompt = int64_t(tokens->size());
    if (n_prompt > kContextTokens || n_prompt > int64_t(llama_n_ctx(ctx)) || n_prompt > int64_t(llama_n_batch(ctx))) {
        on_piece(kErrorTooLong);
        return;
    }

    if (stop_flag.load(std::memory_order_acquire))
        return; // stopped before it began: the prompt is not worth decoding

    ScopedBatch scoped(kContextTokens);
    llama_batch& batch = scoped.batch;
    for (int64_t i = 0; i < n_prompt; ++i)
        put(batch, (*tokens)[size_t(i)], llama_pos(i), i == n_prompt - 1);
    if (n_prompt == 0 || llama_decode(ctx, batch) != 0) {
        on_piece(kErrorDecode);
        return;
    }
    if (n_prompt >= kMaxPosition)
        return; // no room left to answer in

    for (llama_pos pos = llama_pos(n_prompt); !stop_flag.load(std::memory_order_acquire); ++pos) {
        // Sampling also accepts the token into the chain (this llama.cpp release).
        const llama_token token = llama_sampler_sample(sampler, ctx, -1);
        if (llama_vocab_is_eog(vocab, token) || llama_vocab_is_control(vocab, token))
            break;
        const std::string text = token_text(vocab, token);
        if (!text.empty())
            on_piece(text);
        if (pos + 1 >= kMaxPosition)
            break;
        batch.n_tokens = 0;
        put(batch, token, pos, true);
        if (llama_decode(ctx, batch) != 0)
            break;
    }
}
