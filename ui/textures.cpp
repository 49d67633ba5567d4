/*
 * Decodes image bytes with stb_image into an RGBA copy and uploads that copy as an OpenGL texture.
 * The file loader reads every byte first and goes through the same path, so an empty file fails in
 * the decoder.
 */
#include "ui/textures.h"

#include <GL/glew.h>
#include <stb_image.h>

#include <climits>
#include <fstream>
#include <iterator>

bool DecodeImageRGBA(const unsigned char* data, std::size_t size, DecodedImage& out)
{
    // The limit is INT_MAX because stb_image takes the length as an int.
    if (!data || size == 0 || size > std::size_t(INT_MAX))
        return false;
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes stb_image return RGBA whatever the source holds. `channels`
    // receives the source's own count and is not used.
    unsigned char* pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
    if (!pixels)
        return false;
    out.width = w;
    out.height = h;
    // The pixels are copied into the vector so stb_image's buffer can be freed at once.
    out.rgba.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(pixels);
    return true;
}

bool LoadTextureFromMemory(const unsigned char* data, std::size_t size, uint32_t& out_texture,
                           int& out_width, int& out_height)
{
    DecodedImage image;
    if (!DecodeImageRGBA(data, size, image))
        return false;

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A row length of 0 means rows are read packed at the image width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());

    // Outputs are written only after the upload, so a failed decode leaves them as they were. The
    // new texture stays bound.
    out_texture = texture;
    out_width = image.width;
    out_height = image.height;
    return true;
}

bool LoadTextureFromFile(const std::string& path, uint32_t& out_texture, int& out_width, int& out_height)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadTextureFromMemory(bytes.data(), bytes.size(), out_texture, out_width, out_height);
}
