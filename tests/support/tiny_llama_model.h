#pragma once
// A tiny llama-architecture GGUF model written with ggml's gguf API, for tests and
// benchmarks of code that runs a language model: 2 layers of width 64, 4 heads (by
// default; the options take other shapes), a
// byte-level vocabulary and fixed pseudo-random F32 weights (the same file for the
// same options). Header-only, so only the targets that link llama.cpp include it.
//
// Vocabulary: 0 "<unk>", 1 "<s>" (start, control), 2 "</s>" (end of generation),
// 3..258 the byte tokens "<0x00>".."<0xFF>", then "▁" (the space) and the printable
// ASCII characters '!'..'~', then `extra_tokens` as user-defined tokens. A prompt of
// n plain letters is therefore n + 2 tokens: the start token, the leading space and
// one token per letter.
//
// With `vocabulary_file` set, the tokeniser (every "tokenizer.*" key) is taken from
// that GGUF file instead: kSpmVocabulary is llama.cpp's own SentencePiece vocabulary
// (tests/data/llama-vocab), so prompts are counted in real tokens. Its first three
// tokens are the same unknown, start and end tokens.
//
// Answers: the start, end and unknown tokens are never sampled, so an answer runs
// until the end of the context, unless `favoured_token` is set: that token then gets
// nearly all the probability at every step.
#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace TinyLlamaModel {

inline constexpr int kEmbd = 64;
inline constexpr int kFeedForward = 128;
inline constexpr int kLayers = 2;
inline constexpr int kHeads = 4;
inline constexpr int kStart = 1;
inline constexpr int kEnd = 2;
// Compute threads to load it with: one step of the tiny model is microseconds of work,
// so more threads only wait for each other (and for the scheduler on a busy machine).
inline constexpr int kThreads = 1;

#ifdef Z_TEST_SOURCE_DIR
inline constexpr const char* kSpmVocabulary = Z_TEST_SOURCE_DIR "/data/llama-vocab/ggml-vocab-llama-spm.gguf";
#endif

struct Options {
    uint32_t seed = 12345;
    int favoured_token = -1;               // -1: none
    std::vector<std::string> extra_tokens; // user-defined tokens after the characters
    bool with_vocabulary = true;           // false: the token list is left out
    bool add_start_token = true;           // false: a prompt starts without "<s>"
    std::string vocabulary_file;           // a GGUF file whose tokeniser replaces the one above
    uint32_t context_length = 2048;        // the training context the model declares
    std::string left_out_tensor;           // a tensor the file lacks (a damaged model), "" for none
    // The shape; larger ones stand in for a real model's size in benchmarks.
    int embd = kEmbd;
    int feed_forward = kFeedForward;
    int layers = kLayers;
    int heads = kHeads;
};

// The tokeniser file's keys; null when it cannot be read.
inline gguf_context* open_vocabulary(const std::string& path)
{
    gguf_init_params params{true, nullptr};
    return gguf_init_from_file(path.c_str(), params);
}

inline std::vector<std::string> vocabulary(const Options& options = {})
{
    if (!options.vocabulary_file.empty()) {
        std::vector<std::string> tokens;
        if (gguf_context* file = open_vocabulary(options.vocabulary_file)) {
            const int64_t key = gguf_find_key(file, "tokenizer.ggml.tokens");
            for (size_t i = 0; key >= 0 && i < gguf_get_arr_n(file, key); ++i)
                tokens.emplace_back(gguf_get_arr_str(file, key, i));
            gguf_free(file);
        }
        return tokens;
    }
    std::vector<std::string> tokens = {"<unk>", "<s>", "</s>"};
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        tokens.emplace_back(name);
    }
    tokens.emplace_back("\xE2\x96\x81"); // "▁", the space of the SentencePiece tokeniser
    for (char c = '!'; c <= '~'; ++c)
        tokens.emplace_back(1, c);
    tokens.insert(tokens.end(), options.extra_tokens.begin(), options.extra_tokens.end());
    return tokens;
}

// The id of a token of `vocabulary(options)`, -1 when it has none.
inline int token_id(const std::string& text, const Options& options = {})
{
    const auto tokens = vocabulary(options);
    for (size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i] == text)
            return int(i);
    return -1;
}

// Writes the model to `path`; false when ggml could not write it.
inline bool write(const std::string& path, const Options& options = {})
{
    const auto tokens = vocabulary(options);
    const auto n_vocab = int64_t(tokens.size());
    if (n_vocab == 0)
        return false;
    const int first_extra = int(tokens.size() - options.extra_tokens.size());

    const int embd = options.embd, ff = options.feed_forward, layers = options.layers, heads = options.heads;
    const size_t tensor_bytes = size_t(4) * (size_t(n_vocab) * (2 * embd + 1) +
                                             size_t(layers) * (4 * embd * embd + 3 * embd * ff + 2 * embd)) +
                                (size_t(4) << 20);
    ggml_init_params params{tensor_bytes, nullptr, false};
    ggml_context* tensors = ggml_init(params);
    gguf_context* file = gguf_init_empty();
    if (!options.vocabulary_file.empty()) {
        gguf_context* source = open_vocabulary(options.vocabulary_file);
        if (!source) {
            gguf_free(file);
            ggml_free(tensors);
            return false;
        }
        gguf_set_kv(file, source); // the tokeniser, and the source model's shape, overwritten below
        gguf_free(source);
        gguf_remove_key(file, "general.file_type");
        gguf_set_val_u32(file, "llama.attention.head_count_kv", heads);
        gguf_set_val_u32(file, "llama.rope.dimension_count", embd / heads);
        gguf_set_val_u32(file, "llama.vocab_size", uint32_t(n_vocab));
    }

    gguf_set_val_str(file, "general.architecture", "llama");
    gguf_set_val_str(file, "general.name", "tiny test model");
    gguf_set_val_u32(file, "llama.context_length", options.context_length);
    gguf_set_val_u32(file, "llama.embedding_length", embd);
    gguf_set_val_u32(file, "llama.block_count", layers);
    gguf_set_val_u32(file, "llama.feed_forward_length", ff);
    gguf_set_val_u32(file, "llama.attention.head_count", heads);
    gguf_set_val_f32(file, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    if (options.vocabulary_file.empty()) {
        gguf_set_val_str(file, "tokenizer.ggml.model", "llama");
        gguf_set_val_bool(file, "tokenizer.ggml.add_bos_token", options.add_start_token);
    }
    if (options.with_vocabulary && options.vocabulary_file.empty()) {
        std::vector<const char*> texts;
        std::vector<float> scores;
        std::vector<int32_t> types; // 1 normal, 2 unknown, 3 control, 4 user-defined, 6 byte
        for (int64_t i = 0; i < n_vocab; ++i) {
            texts.push_back(tokens[size_t(i)].c_str());
            scores.push_back(0.0f);
            types.push_back(i == 0 ? 2 : i < 3 ? 3 : i < 259 ? 6 : i < first_extra ? 1 : 4);
        }
        gguf_set_arr_str(file, "tokenizer.ggml.tokens", texts.data(), texts.size());
        gguf_set_arr_data(file, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
        gguf_set_arr_data(file, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    }

    uint64_t state = options.seed * 6364136223846793005ull + 1442695040888963407ull;
    auto uniform = [&](float scale) { // in [-scale, scale)
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return scale * (float((state >> 40) & 0xFFFFFF) / float(1 << 23) - 1.0f);
    };
    auto add = [&](const std::string& name, int64_t ne0, int64_t ne1, auto&& value) {
        ggml_tensor* t = ne1 ? ggml_new_tensor_2d(tensors, GGML_TYPE_F32, ne0, ne1)
                             : ggml_new_tensor_1d(tensors, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name.c_str());
        auto* data = static_cast<float*>(t->data);
        for (int64_t row = 0; row < (ne1 ? ne1 : 1); ++row)
            for (int64_t col = 0; col < ne0; ++col)
                data[row * ne0 + col] = value(row, col);
        if (name != options.left_out_tensor)
            gguf_add_tensor(file, t);
    };
    auto random = [&](float scale) { return [&uniform, scale](int64_t, int64_t) { return uniform(scale); }; };
    auto ones = [](int64_t, int64_t) { return 1.0f; };
    // Wider layers add more noise to the state at each step; damped so that the first
    // component, and with it the bias against the start, end and unknown tokens, stays.
    const float damping = float(kEmbd) / float(embd) * float(kLayers) / float(layers);

    // Every embedding has a large first component, so the normalised state at the
    // output always points that way and the output's first column sets a bias per token.
    add("token_embd.weight", embd, n_vocab, [&](int64_t, int64_t col) { return col == 0 ? 1.0f : uniform(0.1f); });
    add("output_norm.weight", embd, 0, ones);
    add("output.weight", embd, n_vocab, [&](int64_t row, int64_t col) {
        if (col != 0)
            return uniform(0.1f);
        if (row == options.favoured_token)
            return 5.0f;
        return row < 3 ? -5.0f : 0.0f;
    });
    for (int layer = 0; layer < layers; ++layer) {
        const std::string blk = "blk." + std::to_string(layer) + ".";
        add(blk + "attn_norm.weight", embd, 0, ones);
        add(blk + "attn_q.weight", embd, embd, random(0.2f));
        add(blk + "attn_k.weight", embd, embd, random(0.2f));
        add(blk + "attn_v.weight", embd, embd, random(0.2f));
        add(blk + "attn_output.weight", embd, embd, random(0.02f * damping));
        add(blk + "ffn_norm.weight", embd, 0, ones);
        add(blk + "ffn_gate.weight", embd, ff, random(0.2f));
        add(blk + "ffn_up.weight", embd, ff, random(0.2f));
        add(blk + "ffn_down.weight", ff, embd, random(0.02f * damping));
    }

    const bool written = gguf_write_to_file(file, path.c_str(), false);
    gguf_free(file);
    ggml_free(tensors);
    return written;
}

} // namespace TinyLlamaModel
