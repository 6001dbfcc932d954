#include "image_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace v8 {
namespace internal {

namespace {

// A read-only segment of a loaded object: its addresses, and its file and where it lies there.
struct ImageSegment {
  uintptr_t start;
  uintptr_t end;
  off_t file_offset;
  std::string file;
};

// The executable comes first among the loaded objects and has no name: its file is reached
// through /proc. The built-in texts lie in the runtime library, which is found by its path.
int ReadImageSegments(dl_phdr_info* info, size_t, void* data) {
  auto* segments = static_cast<std::vector<ImageSegment>*>(data);
  const char* name = info->dlpi_name;
  std::string file = name == nullptr || name[0] == '\0' ? "/proc/self/exe" : name;
  // A library loaded from memory is named by a descriptor that is closed by now, whose number
  // may name another file since: its ranges are read through the mapping.
  if (file.compare(0, 14, "/proc/self/fd/") == 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type != PT_LOAD || (phdr.p_flags & PF_W) != 0) continue;
    const uintptr_t start = info->dlpi_addr + phdr.p_vaddr;
    segments->push_back({start, start + phdr.p_filesz, static_cast<off_t>(phdr.p_offset), file});
  }
  return 0;
}

// Taken once, at the first read: the runtime library is loaded by then, and stays.
const std::vector<ImageSegment>& ImageSegments() {
  static const std::vector<ImageSegment>* const segments = [] {
    auto* list = new std::vector<ImageSegment>;
    dl_iterate_phdr(ReadImageSegments, list);
    return list;
  }();
  return *segments;
}

}  // namespace

ImageFileReader::ImageFileReader(const void* data, size_t length) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  for (const ImageSegment& segment : ImageSegments()) {
    if (start < segment.start || start >= segment.end || length > segment.end - start) continue;
    // Opened for this range only: a descriptor kept open would shift the numbers script's
    // own files get.
    fd_ = open(segment.file.c_str(), O_RDONLY | O_CLOEXEC);
    offset_ = segment.file_offset + static_cast<off_t>(start - segment.start);
    length_ = length;
    return;
  }
}

ImageFileReader::~ImageFileReader() {
  if (fd_ >= 0) close(fd_);
}

bool ImageFileReader::Read(size_t position, void* buffer, size_t count) const {
  if (fd_ < 0 || position > length_ || count > length_ - position) return false;
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t n = pread(fd_, out, count, offset_ + static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    position += static_cast<size_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace internal
}  // namespace v8
