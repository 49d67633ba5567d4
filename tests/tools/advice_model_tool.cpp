// Writes the tiny test model with llama.cpp's SentencePiece vocabulary, for the
// real-window test of the AI advice panel (tests/window/advice_panel_test.sh).
// Usage: advice_model_tool OUTPUT.gguf
#include "tests/support/tiny_llama_model.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.gguf\n", argv[0]);
        return 2;
    }
    TinyLlamaModel::Options options;
    options.vocabulary_file = TinyLlamaModel::kSpmVocabulary;
    if (!TinyLlamaModel::write(argv[1], options)) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
