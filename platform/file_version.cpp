/*
 * Reads the major, minor and build numbers that a 64-bit little-endian ELF file carries in its
 * version section, without running the file. It checks the ELF header, loads the section header
 * table and the section-name table, then decodes the first section with the matching name. A
 * failed check at any step returns an all-zero FileVersion.
 */
#include "platform/file_version.h"

#include <cstring>
#include <fstream>
#include <vector>

#include <elf.h>

namespace tavrel::platform {

namespace {

constexpr std::size_t versionSize = 12;

// Seeks and reads exactly `size` bytes. A short read near the end of the file gives false rather
// than a partial result.
bool readAt(std::ifstream& file, std::uint64_t offset, void* into, std::size_t size)
{
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
    return file.gcount() == static_cast<std::streamsize>(size);
}

std::uint16_t le16(const unsigned char* bytes)
{
    // Little-endian order: the bytes 0x34, 0x12 give 0x1234 whatever the host's byte order.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

FileVersion fileVersion(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    file.seekg(0, std::ios::end);
    // Later checks compare against this size as "size minus offset", so a huge offset taken from
    // the file cannot wrap a sum.
    const auto fileSize = static_cast<std::uint64_t>(file.tellg());

    // Every offset and count comes from the file itself, so each is checked against its size.
    Elf64_Ehdr header{};
    if (!readAt(file, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum ||
        header.e_shoff > fileSize || header.e_shnum * sizeof(Elf64_Shdr) > fileSize - header.e_shoff)
        return {};

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return {};
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (1u << 24))
        return {};
    // The extra zero byte ends the last name even when the table lacks its own terminator, so
    // strcmp stays inside the vector.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!readAt(file, names.sh_offset, nameTable.data(), names.sh_size))
        return {};

    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size || std::strcmp(&nameTable[section.sh_name], fileVersionSection) != 0)
            continue;
        unsigned char bytes[versionSize];
        // The first section with the matching name decides the result. A malformed one gives zeros
        // and no later section is tried.
        if (section.sh_type == SHT_NOBITS || section.sh_size < versionSize || section.sh_offset > fileSize ||
            versionSize > fileSize - section.sh_offset || !readAt(file, section.sh_offset, bytes, versionSize) ||
            std::memcmp(bytes, "TAVV", 4) != 0)
            return {};
        // Bytes 0 to 3 hold the TAVV mark. Major, minor and build follow as 16-bit little-endian
        // values at offsets 4, 6 and 8.
        return {le16(bytes + 4), le16(bytes + 6), le16(bytes + 8)};
    }
    return {};
}

} // namespace tavrel::platform
