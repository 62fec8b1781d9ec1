// The data of the current entry of a libarchive reader, held to the entry's declared size.
#pragma once

#include <cstdint>
#include <string>

#include "archive/libarchive.h"
#include "paths/files.h"

namespace archive {

// Yields exactly `declared` bytes or fails: reader errors (a zip CRC-32 or size mismatch, a
// truncated tar) come back unchanged; data beyond the declared size is refused before any of
// it is handed out, whatever the compressed stream holds; data that ends early is refused too.
class EntryData : public paths::ByteSource {
 public:
  EntryData(la_archive* reader, std::string name, int64_t declared)
      : reader_(reader), name_(std::move(name)), declared_(declared) {}

  base::Result<size_t> Read(std::span<char> buffer) override;

 private:
  la_archive* reader_;
  std::string name_;
  int64_t declared_;
  int64_t delivered_ = 0;
};

}  // namespace archive
