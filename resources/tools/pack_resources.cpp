// Packs files into a resource pack (see ui/resources.h for the format).
// Usage: pack_resources <output.dat> <file>...
// Each file is stored under its file name; a later file of the same name wins
// when read back, so the list should not repeat names.
#include "ui/resources.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pack_resources <output.dat> <file>...\n");
        return 2;
    }
    std::vector<ResourcePackEntry> entries;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "pack_resources: cannot read %s\n", argv[i]);
            return 1;
        }
        entries.push_back({std::filesystem::path(argv[i]).filename().string(),
                           std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {})});
    }
    std::string pack;
    if (!BuildResourcePack(entries, pack)) {
        std::fprintf(stderr, "pack_resources: a name is empty or too long, or the pack is too large\n");
        return 1;
    }
    // Written beside the target and renamed over it, so a failed run leaves no half pack.
    const std::string out = argv[1];
    const std::string tmp = out + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        if (!file.write(pack.data(), std::streamsize(pack.size())) || !file.flush()) {
            std::fprintf(stderr, "pack_resources: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "pack_resources: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
        std::filesystem::remove(tmp, ec);
        return 1;
    }
    return 0;
}
