#pragma once
// PNG (or any stb_image format) bytes to OpenGL textures. UI thread only: the
// calls need the current OpenGL context.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An image decoded to 8-bit RGBA, rows top to bottom.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba; // width * height * 4 bytes
};

// Decodes an image in memory to RGBA whatever its channel count (an image
// without alpha becomes opaque). False when it cannot be decoded.
bool DecodeImageRGBA(const unsigned char* data, std::size_t size, DecodedImage& out);

// Decodes the image and uploads it as a 2D texture (linear filtering, edges
// clamped). On success writes the texture id and size; on failure writes nothing.
bool LoadTextureFromMemory(const unsigned char* data, std::size_t size, uint32_t& out_texture,
                           int& out_width, int& out_height);

// The same with the image read from a file.
bool LoadTextureFromFile(const std::string& path, uint32_t& out_texture, int& out_width, int& out_height);
