// The plug-in library exports exactly its three entry points, and the LV2
// face's libraries their descriptors only: read from the dynamic symbol
// tables of the built libraries.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads a whole library into memory, picks the 32-bit or 64-bit ELF layout from its class byte,
// and follows the section headers to the dynamic symbol table. Symbols that are defined there and
// visible to others are collected and compared with the wanted names. A separate success flag
// keeps a file that could not be read from looking like a library without exports.
struct DynamicSymbol {
    std::string name;
    unsigned type = 0;
};

template <typename Header, typename Section, typename Symbol>
std::vector<DynamicSymbol> DefinedGlobalSymbols(const std::vector<char>& image, bool* ok) {
    std::vector<DynamicSymbol> symbols;
    *ok = false;
    if (image.size() < sizeof(Header)) return symbols;
    Header header;
    // Structures are copied out of the image because a byte offset in it need not be aligned for
    // them.
    std::memcpy(&header, image.data(), sizeof header);
    // The entry size must match the structure, since the lookup below steps by sizeof(Section).
    // The whole header table must also lie inside the image.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Section) ||
        header.e_shoff + static_cast<size_t>(header.e_shnum) * sizeof(Section) > image.size())
        return symbols;
    const auto section = [&](size_t index) {
        Section s;
        std::memcpy(&s, image.data() + header.e_shoff + index * sizeof(Section), sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Section table = section(i);
        if (table.sh_type != SHT_DYNSYM) continue;
        // In a dynamic symbol section, sh_link is the index of the string table that holds its
        // names.
        const Section strings = section(table.sh_link);
        if (table.sh_offset + table.sh_size > image.size() || strings.sh_offset + strings.sh_size > image.size())
            return symbols;
        // An incomplete entry at the end is not read: with 24-byte symbols and a size of 50, the
        // loop takes offsets 0 and 24 and stops at 48.
        for (size_t offset = 0; offset + sizeof(Symbol) <= table.sh_size; offset += sizeof(Symbol)) {
            Symbol symbol;
            std::memcpy(&symbol, image.data() + table.sh_offset + offset, sizeof symbol);
            // The high four bits hold the binding and the low four the type: 0x12 is a global (1)
            // function (2).
            const unsigned binding = symbol.st_info >> 4;
            // Undefined entries are imports from other libraries. Weak definitions count as
            // exports because other modules can bind to them too.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            if (symbol.st_name >= strings.sh_size) return symbols;
            DynamicSymbol entry;
            entry.name = image.data() + strings.sh_offset + symbol.st_name;
            entry.type = symbol.st_info & 0xF;
            symbols.push_back(entry);
        }
        *ok = true;
    }
    return symbols;
}

// Every function the library defines for others, as its dynamic symbol
// table holds them; fails the calling test where the file is not a library
// of this test's own word size.
void ExpectExactlyTheseFunctions(const char* path, const std::set<std::string>& wanted) {
    SCOPED_TRACE(path);
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot open " << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Ensures that the magic bytes and the class byte read below exist.
    ASSERT_GT(image.size(), size_t{EI_NIDENT});
    ASSERT_EQ(std::memcmp(image.data(), ELFMAG, SELFMAG), 0);

    bool ok = false;
    std::vector<DynamicSymbol> symbols;
    if (image[EI_CLASS] == ELFCLASS64)
        symbols = DefinedGlobalSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image, &ok);
    else
        symbols = DefinedGlobalSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image, &ok);
    ASSERT_TRUE(ok) << "no readable dynamic symbol table";

    // The library is built for this test's own word size.
    EXPECT_EQ(image[EI_CLASS], sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);

    std::set<std::string> names;
    for (const DynamicSymbol& symbol : symbols) {
        names.insert(symbol.name);
        EXPECT_EQ(symbol.type, unsigned{STT_FUNC}) << symbol.name;
    }
    EXPECT_EQ(names, wanted);
    // The set merges equal names, so the count is compared too; a name defined twice would
    // otherwise go unnoticed.
    EXPECT_EQ(symbols.size(), wanted.size());
}

TEST(PluginExports, OnlyTheThreeEntryPointsAreDefined) {
    ExpectExactlyTheseFunctions(TAVMIR_PLUGIN_PATH, {"LoadEffect", "TQORVSDefProps", "UnLoadEffect"});
}

#ifdef TAVMIR_LV2_PLUGIN_PATH
// Compiled only where the build supplies the LV2 plug-in's path, and it then needs the path of the
// user interface library as well.
TEST(PluginExports, TheLv2LibrariesDefineOnlyTheirDescriptors) {
    ExpectExactlyTheseFunctions(TAVMIR_LV2_PLUGIN_PATH, {"lv2_descriptor"});
    ExpectExactlyTheseFunctions(TAVMIR_LV2_UI_PATH, {"lv2ui_descriptor"});
}
#endif

}  // namespace
