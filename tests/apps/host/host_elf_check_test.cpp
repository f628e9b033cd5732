// The plug-in file check before dlopen, on copies of this test program (a
// position-independent executable is an ELF shared object) cut or altered
// the ways a broken plug-in file is.
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "apps/host/elf_check.h"
#include "apps/host/host_environment.h"

namespace {

// Checks that CheckSharedObjectFile accepts an intact ELF file and gives the fitting reason for
// each damaged one. The test's own executable is read once; each case then spoils a fresh copy in
// memory, writes it over the same plugin.so and has that file checked. Paths that are no regular
// file follow at the end.
std::vector<char> OwnImage() {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Points into the vector's storage, so a resize or assign may leave it dangling. The vector must
// hold at least a whole ELF header.
ElfW(Ehdr)* Header(std::vector<char>& bytes) { return reinterpret_cast<ElfW(Ehdr)*>(bytes.data()); }

// The file offset just past the last loadable segment's bytes.
size_t EndOfLoadableSegments(std::vector<char>& bytes) {
    const ElfW(Ehdr)* header = Header(bytes);
    size_t end = 0;
    for (int i = 0; i < header->e_phnum; ++i) {
        ElfW(Phdr) segment;
        // Copied out because nothing guarantees that the table is aligned for a Phdr inside a byte
        // buffer.
        std::memcpy(&segment, bytes.data() + header->e_phoff + i * sizeof segment, sizeof segment);
        // Uses the size in the file, not in memory: zero-filled data takes no bytes in the file.
        // Taking the maximum makes the order of the segments irrelevant.
        if (segment.p_type == PT_LOAD) end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

TEST(HostPluginFile, OnlyAWholeSharedObjectOfThisMachinePasses) {
    const std::vector<char> image = OwnImage();
    // Makes sure that the cut to 5000 bytes really shortens the file.
    ASSERT_GT(image.size(), 8192u);
    ASSERT_EQ(Header(const_cast<std::vector<char>&>(image))->e_type, ET_DYN) << "the test runs as a PIE";
    struct Case {
        const char* name;
        std::function<void(std::vector<char>&)> spoil;
        const char* reason;  // null: the file passes
    };
    // Each spoiled copy has one defect, so the reason shows which check refused it. The segment
    // case cuts a single byte off the last loadable segment, the smallest loss that matters.
    // Program headers moved to 8 bytes before the end leave too little room for even one.
    const Case cases[] = {
        {"whole", [](std::vector<char>&) {}, nullptr},
        {"cut to 5000 bytes", [](std::vector<char>& b) { b.resize(5000); }, "outside the file"},
        {"cut inside the last segment",
         [](std::vector<char>& b) { b.resize(EndOfLoadableSegments(b) - 1); }, "segment lies outside"},
        {"cut inside the header", [](std::vector<char>& b) { b.resize(20); }, "not an ELF file"},
        {"empty", [](std::vector<char>& b) { b.clear(); }, "not an ELF file"},
        {"text", [](std::vector<char>& b) { b.assign(100, 'x'); }, "not an ELF file"},
        {"other class",
         [](std::vector<char>& b) { Header(b)->e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; },
         "another machine"},
        {"other machine", [](std::vector<char>& b) { Header(b)->e_machine = EM_ARM; }, "another machine"},
        {"an executable", [](std::vector<char>& b) { Header(b)->e_type = ET_EXEC; }, "not a shared object"},
        {"program headers past the end",
         [](std::vector<char>& b) { Header(b)->e_phoff = static_cast<decltype(Header(b)->e_phoff)>(b.size() - 8); },
         "program headers"},
        {"no program headers", [](std::vector<char>& b) { Header(b)->e_phnum = 0; }, "program headers"},
    };
    const std::filesystem::path folder = TestFolder("host_elf_check");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes = image;
        c.spoil(bytes);
        const std::filesystem::path path = folder / "plugin.so";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is checked.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::string reason;
        EXPECT_EQ(CheckSharedObjectFile(path.string(), &reason), c.reason == nullptr) << reason;
        if (c.reason != nullptr) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
    std::string reason;
    EXPECT_FALSE(CheckSharedObjectFile((folder / "missing.so").string(), &reason));
    EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
    // A folder exists but is no file to load, so it needs a reason of its own.
    EXPECT_FALSE(CheckSharedObjectFile(folder.string(), &reason));
    EXPECT_EQ(reason, "not a regular file");
}

}  // namespace
