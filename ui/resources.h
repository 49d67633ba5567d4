#pragma once
// The read-only resource pack "resources.dat": the font and the icons.
//
// Layout (little-endian): the magic "ZEZI", a 32-bit entry count N, then N
// entries of (8-bit name length L, L name bytes, 32-bit offset, 32-bit size),
// then the data of each entry at its offset from the start of the file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Reads the pack's entry table once and hands out resources by name, reading
// each one on first use. Cached bytes are never changed or removed, so a
// pointer to them stays valid until the process ends (the font atlas uses the
// font bytes without owning them). Used on the UI thread only.
class ResourceManager {
public:
    static ResourceManager& Get();

    // Reads the entry table of the pack at `path`. False when the file cannot
    // be opened, has the wrong magic or a damaged table; the manager is then
    // left as it was. The cache is kept.
    bool Load(const std::string& path);

    // The bytes of the named resource and their count, or nullptr (size not
    // written) when the name is unknown or its data cannot be read in full.
    const unsigned char* GetResource(const std::string& name, std::size_t& size);

    std::string path;
    std::map<std::string, std::pair<uint32_t, uint32_t>> index; // name -> (offset, size)
    std::map<std::string, std::vector<unsigned char>> cache;     // resources read so far
};

// One named resource to be packed.
struct ResourcePackEntry {
    std::string name;
    std::vector<unsigned char> data;
};

// Builds a pack in memory: header, table, then the data in entry order.
// False when a name is empty or longer than 255 bytes, or the pack would
// exceed the 32-bit offsets of the format.
bool BuildResourcePack(const std::vector<ResourcePackEntry>& entries, std::string& out);
