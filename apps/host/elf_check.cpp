/*
 * Checks from its headers alone whether a file can be a shared object for this process, without
 * loading it. CheckSharedObjectFile opens the file and CheckOpenFile goes from the file type to
 * the ELF header, the program headers and the segments, stopping at the first misfit with its
 * reason. Each range is compared with the file's size, which finds truncated files.
 */
#include "apps/host/elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = -1;  // not checked
#endif
// A process can load only objects of its own word size, so the pointer size decides the class.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

bool ReadAt(int fd, uint64_t offset, void* into, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        // pread may return fewer bytes than asked, so the rest is fetched from where it stopped.
        const ssize_t got = pread(fd, static_cast<char*>(into) + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the range did, which counts as a failure like an error.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Whether [offset, offset + bytes) lies inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

bool CheckOpenFile(int fd, std::string* reason) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    // Only a regular file has a size the range checks below can rely on.
    if (!S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    ElfW(Ehdr) header{};
    if (size < sizeof header || !ReadAt(fd, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        *reason = "not an ELF file";
        return false;
    }
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder ||
        (kMachine >= 0 && header.e_machine != kMachine)) {
        *reason = "an ELF file for another machine";
        return false;
    }
    if (header.e_type != ET_DYN) {
        *reason = "not a shared object";
        return false;
    }
    // The entry size must match exactly, because the table is read straight into an array of Phdr.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        !Inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), size)) {
        *reason = "its program headers lie outside the file (truncated?)";
        return false;
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(ElfW(Phdr)))) {
        *reason = "its program headers cannot be read";
        return false;
    }
    for (const ElfW(Phdr)& segment : segments) {
        // In a file of 10000 bytes, a segment at 4096 with 8192 bytes fails, as only 5904 remain.
        // p_filesz is compared, not p_memsz, since zero-filled memory takes no room in the file.
        if (segment.p_type == PT_LOAD && !Inside(segment.p_offset, segment.p_filesz, size)) {
            *reason = "a loadable segment lies outside the file (truncated?)";
            return false;
        }
    }
    return true;
}

}  // namespace

bool CheckSharedObjectFile(const std::string& path, std::string* reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    const bool fits = CheckOpenFile(fd, reason);
    close(fd);
    return fits;
}
