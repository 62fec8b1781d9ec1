// Integrity checks: every installed file is pinned to a SHA-256 digest and, optionally, a size.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace security {

// Lower-case hex SHA-256 of a file, streamed through a fixed buffer.
base::Result<std::string> SHA256File(const std::string& path);
// The same of what is left to read of an open file; path names it in errors.
base::Result<std::string> SHA256FileData(int fd, const std::string& path);
base::Result<void> VerifySHA256File(const std::string& path, std::string_view expected);
// "expected sha256 has invalid length %d", "expected sha256 is not hex: %w",
// "sha256 mismatch: got %s, want %s".
base::Result<void> VerifySHA256Hex(std::string_view actual, std::string_view expected);
// "size mismatch: got %d, want %d"; an expected size <= 0 is not checked.
base::Result<void> ValidateExpectedSize(const std::string& path, int64_t expected);
// "sha256 is required", "sha256 has invalid length %d", or the hex decoder's error.
base::Result<void> ValidateSHA256String(std::string_view digest);

// Incremental SHA-256 for one-pass downloads.
class SHA256 {
 public:
  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;
  void Update(const void* data, size_t size);
  // Lower-case hex digest; the hasher is finished afterwards.
  std::string HexDigest();

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace security
