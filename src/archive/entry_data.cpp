#include "archive/entry_data.h"

#include "base/strings.h"

namespace archive {

base::Result<size_t> entryData::Read(std::span<char> buffer) {
  la_ssize_t n = archive_read_data(reader_, buffer.data(), buffer.size());
  if (n < 0) return base::fail(from_archive(reader_));
  if (n == 0) {
    if (delivered_ != declared_)
      return base::fail(base::errorf("archive entry {} has less data than its declared size {}",
                                     base::quote(name_), declared_));
    return size_t{0};
  }
  if (n > declared_ - delivered_)
    return base::fail(base::errorf("archive entry {} has more data than its declared size {}",
                                   base::quote(name_), declared_));
  delivered_ += n;
  return static_cast<size_t>(n);
}

}  // namespace archive
