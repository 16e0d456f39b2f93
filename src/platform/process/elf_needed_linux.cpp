/*
 * Reads the needed-library names straight from an ELF file, without loading it. neededLibraries
 * checks the identification bytes and picks the 64- or 32-bit layout; neededOf then goes from the
 * file header through the program headers and the dynamic segment to the string table that holds
 * the names. Reads go through ReadOnlyFile, which checks their range, and a failed step gives an
 * empty list, never a partial one.
 */
#include "platform/process/elf_needed_linux.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform::posix {
namespace {

// Far beyond any real library's tables; a file claiming more is refused.
constexpr std::uint64_t kMaxProgramHeaders = 4096;
constexpr std::uint64_t kMaxDynamicBytes = 1u << 20;
constexpr std::uint64_t kMaxStringTableBytes = 16u << 20;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // size_ stays 0 when opening fails or the path is no regular file with content, so every later
    // read returns false.
    struct stat info {};
    if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      size_ = static_cast<std::uint64_t>(info.st_size);
    }
  }
  ~ReadOnlyFile() {
    if (fd_ >= 0) close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Exactly length bytes at offset, or false: nothing is read past the end.
  bool read(std::uint64_t offset, void* into, std::uint64_t length) const {
    // Subtracting once offset is known to be within size_ avoids the wraparound that offset +
    // length could have. With size_ 100 and offset 90, a length of 10 passes and 11 fails.
    if (size_ == 0 || offset > size_ || length > size_ - offset) return false;
    auto* next = static_cast<char*>(into);
    while (length > 0) {
      const ssize_t got = pread(fd_, next, length, static_cast<off_t>(offset));
      // A short read goes round again for the rest; an error, or an end of file met early, fails
      // the whole read.
      if (got <= 0) return false;
      next += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

template <class Header, class ProgramHeader, class Dynamic>
std::vector<std::string> neededOf(const ReadOnlyFile& file) {
  Header header{};
  if (!file.read(0, &header, sizeof header)) return {};
  // The program headers are read as one packed array, so the file's entry size must equal the
  // struct's.
  if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 ||
      header.e_phnum > kMaxProgramHeaders) {
    return {};
  }
  std::vector<ProgramHeader> programs(header.e_phnum);
  if (!file.read(header.e_phoff, programs.data(), programs.size() * sizeof(ProgramHeader))) {
    return {};
  }
  const ProgramHeader* dynamicSegment = nullptr;
  for (const ProgramHeader& program : programs) {
    if (program.p_type == PT_DYNAMIC) dynamicSegment = &program;
  }
  if (dynamicSegment == nullptr || dynamicSegment->p_filesz > kMaxDynamicBytes) return {};
  // The division drops a partial entry at the end: 40 bytes of 16-byte entries give two.
  std::vector<Dynamic> entries(dynamicSegment->p_filesz / sizeof(Dynamic));
  if (!file.read(dynamicSegment->p_offset, entries.data(), entries.size() * sizeof(Dynamic))) {
    return {};
  }
  std::uint64_t stringTableAddress = 0;
  std::uint64_t stringTableSize = 0;
  bool haveStringTable = false;
  std::vector<std::uint64_t> neededOffsets;
  // DT_NEEDED may come before DT_STRTAB, so only offsets are kept here and turned into names once
  // the table is read.
  for (const Dynamic& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_NEEDED) neededOffsets.push_back(entry.d_un.d_val);
    if (entry.d_tag == DT_STRTAB) {
      stringTableAddress = entry.d_un.d_ptr;
      haveStringTable = true;
    }
    if (entry.d_tag == DT_STRSZ) stringTableSize = entry.d_un.d_val;
  }
  if (neededOffsets.empty() || !haveStringTable || stringTableSize == 0 ||
      stringTableSize > kMaxStringTableBytes) {
    return {};
  }
  // The string table is named by its address once loaded: the loadable
  // segment that holds it gives its place in the file.
  std::uint64_t stringTableOffset = 0;
  bool placed = false;
  for (const ProgramHeader& program : programs) {
    if (program.p_type != PT_LOAD || stringTableAddress < program.p_vaddr) continue;
    const std::uint64_t into = stringTableAddress - program.p_vaddr;
    // The whole table must lie in the segment's bytes in the file. With p_vaddr 0x1000 and
    // p_offset 0x400, address 0x1200 gives file offset 0x600.
    if (into < program.p_filesz && stringTableSize <= program.p_filesz - into) {
      stringTableOffset = program.p_offset + into;
      placed = true;
      break;
    }
  }
  if (!placed) return {};
  std::string strings(stringTableSize, '\0');
  if (!file.read(stringTableOffset, strings.data(), strings.size())) return {};
  std::vector<std::string> names;
  for (const std::uint64_t offset : neededOffsets) {
    if (offset >= strings.size()) return {};
    const std::size_t end = strings.find('\0', offset);
    // A name without a terminator inside the table voids the whole list.
    if (end == std::string::npos) return {};
    names.push_back(strings.substr(offset, end - offset));
  }
  return names;
}

// Header fields are used without swapping bytes, so the file's order must be the host's.
constexpr unsigned char hostByteOrder() {
  return std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
}

}  // namespace

std::vector<std::string> neededLibraries(const std::string& path) {
  const ReadOnlyFile file(path);
  unsigned char ident[EI_NIDENT] = {};
  if (!file.read(0, ident, sizeof ident)) return {};
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != hostByteOrder()) return {};
  if (ident[EI_CLASS] == ELFCLASS64) return neededOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(file);
  if (ident[EI_CLASS] == ELFCLASS32) return neededOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(file);
  return {};
}

}  // namespace platform::posix
