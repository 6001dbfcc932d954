// Reads data of a loaded object's read-only image (the executable's or the runtime library's)
// through the object's file. Text that is
// read once to be checked, and never again, then leaves no page mapped in the process: a page
// touched through the mapping stays resident until exit (the system maps fifteen neighbours
// with it), while a read from the file copies it out of the page cache the system keeps anyway.
#ifndef ZELK_ENGINE_IMAGE_FILE_H_
#define ZELK_ENGINE_IMAGE_FILE_H_

#include <sys/types.h>

#include <cstddef>

namespace v8 {
namespace internal {

// A loaded object's file, open for reading one range of its read-only image.
class ImageFileReader {
 public:
  // Opens the file when [data, data + length) lies in one read-only segment of a loaded object
  // that comes from its file; ok() tells.
  ImageFileReader(const void* data, size_t length);
  ~ImageFileReader();
  ImageFileReader(const ImageFileReader&) = delete;
  ImageFileReader& operator=(const ImageFileReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Copies `count` bytes from `position` bytes into the range to `buffer`; false when the file
  // does not give them all.
  bool Read(size_t position, void* buffer, size_t count) const;

 private:
  int fd_ = -1;
  off_t offset_ = 0;  // of the range in the file
  size_t length_ = 0;
};

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_IMAGE_FILE_H_
