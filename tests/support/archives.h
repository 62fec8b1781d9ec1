// Archives built in memory by libarchive's writer, for tests that serve or install them.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Bytes that do not compress, the same for the same size and seed: an archive entry of them
// is read step by step.
inline std::string noise(size_t size, uint64_t seed = 0x9e3779b97f4a7c15ull) {
  std::string s(size, '\0');
  uint64_t x = seed;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, 8);
  }
  return s;
}

struct ArchiveEntry {
  std::string path;
  std::string data;
  unsigned mode = 0644;
};

// StoredZip keeps its entries as they are, so its size is that of its content.
enum class ArchiveFormat { TarGz, Zip, StoredZip };

// The entries as a gzip tar (pax form) or a zip, in order, all regular files.
inline std::string archiveOf(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  size_t capacity = 1 << 20;
  for (const ArchiveEntry& e : entries) capacity += e.data.size() + 1024;
  std::string buffer(capacity, '\0');
  size_t used = 0;
  struct archive* a = archive_write_new();
  if (format == ArchiveFormat::TarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_set_format_zip(a);
    if (format == ArchiveFormat::StoredZip) archive_write_set_options(a, "zip:compression=store");
  }
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

}  // namespace testsupport
