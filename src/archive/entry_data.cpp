/*
 * Passes on the current entry's data block by block, counting it against the declared size so that
 * a mismatch ends in an error.
 */
#include "archive/entry_data.h"

#include "base/strings.h"

namespace archive {

base::Result<size_t> EntryData::Read(std::span<char> buffer) {
  la_ssize_t n = archive_read_data(reader_, buffer.data(), buffer.size());
  if (n < 0) return base::Fail(from_archive(reader_));
  if (n == 0) {
    if (delivered_ != declared_)
      return base::Fail(base::Errorf("archive entry {} has less data than its declared size {}",
                                     base::Quote(name_), declared_));
    return size_t{0};
  }
  // Subtracting avoids overflow: with 10 bytes declared and 8 delivered, a read of 3 fails before
  // it is counted.
  if (n > declared_ - delivered_)
    return base::Fail(base::Errorf("archive entry {} has more data than its declared size {}",
                                   base::Quote(name_), declared_));
  delivered_ += n;
  return static_cast<size_t>(n);
}

}  // namespace archive
