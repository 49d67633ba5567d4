// Writes the tiny test model with llama.cpp's SentencePiece vocabulary, for the
// real-window test of the AI advice panel (tests/window/advice_panel_test.sh).
// Usage: advice_model_tool OUTPUT.gguf [TRAINING-CONTEXT]
#include "tests/support/tiny_llama_model.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const long context = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 2048;
    if (argc < 2 || argc > 3 || context <= 0 || context > 1 << 20) {
        std::fprintf(stderr, "usage: %s OUTPUT.gguf [TRAINING-CONTEXT]\n", argv[0]);
        return 2;
    }
    TinyLlamaModel::Options options;
    options.vocabulary_file = TinyLlamaModel::kSpmVocabulary;
    options.context_length = uint32_t(context);
    if (!TinyLlamaModel::write(argv[1], options)) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
