/*
 * Hashes files with OpenSSL and compares digests and sizes against expected values, reporting each
 * problem as an error result. Files are read in 64 KiB pieces into one hasher, so memory use does
 * not grow with file size. Digests are compared as normalised hex text, and an expected digest
 * must pass the length and hex checks before a match counts.
 */
#include "security/security.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "base/strings.h"
#include "paths/unique_fd.h"

namespace security {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string toHex(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first, two digits per byte, so leading zeros stay: 0x0a gives "0a" and a 32-byte
    // digest gives 64 characters.
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 0x0f];
  }
  return out;
}

bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the byte, read as the code point of the same number, is printable (letters, marks,
// numbers, punctuation, symbols and the ASCII space).
bool isPrintableByte(unsigned char c) {
  if (c >= 0x20 && c <= 0x7e) return true;
  // Leaves out 0x7f to 0xa0, which are control codes and the no-break space, and 0xad, the soft
  // hyphen.
  return c >= 0xa1 && c != 0xad;
}

// Checks that text is an even number of hexadecimal digits. The error names the first
// offending byte the way Go's encoding/hex does, since the message reaches users verbatim.
base::Result<void> checkHex(std::string_view text) {
  // Bad bytes are reported before an odd length: "abg" fails with U+0067 'g', not for its three
  // characters.
  for (unsigned char c : text) {
    if (isHexDigit(c)) continue;
    std::string msg = fmt::format("encoding/hex: invalid byte: U+{:04X}", static_cast<unsigned>(c));
    if (isPrintableByte(c)) {
      msg += " '";
      base::AppendRune(msg, c);
      msg += "'";
    }
    return base::Fail(base::NewError(std::move(msg)));
  }
  if (text.size() % 2 != 0) return base::Fail(base::NewError("encoding/hex: odd length hex string"));
  return {};
}

std::string normalizeDigest(std::string_view digest) { return base::ToLowerUnicode(base::TrimSpace(digest)); }

// The SHA-256 implementation, looked up once: OpenSSL 3 looks it up again (under its locks) on
// every initialisation given EVP_sha256(), which costs more than hashing a small file.
const EVP_MD* sha256Digest() {
  // A static local is initialised once even with several threads. It is kept for the life of the
  // process and is null if the fetch failed, which the constructor checks.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

SHA256::SHA256() : ctx_(EVP_MD_CTX_new()) {
  const EVP_MD* md = sha256Digest();
  if (!ctx_ || !md || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is released here;
    // freeing null is allowed.
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

SHA256::~SHA256() { EVP_MD_CTX_free(ctx_); }

void SHA256::Update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(ctx_, data, size);
}

std::string SHA256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the context's use: no Update or second HexDigest may follow.
  EVP_DigestFinal_ex(ctx_, digest, &len);
  return toHex(digest, len);
}

base::Result<std::string> SHA256File(const std::string& path) {
  // fd closes the file on return, also when hashing fails.
  paths::UniqueFd fd = TRY(paths::Open(path, O_RDONLY));
  return SHA256FileData(fd.get(), path);
}

// Reads from the descriptor's current offset to the end and leaves it open; a caller wanting the
// whole file must be at its start.
base::Result<std::string> SHA256FileData(int fd, const std::string& path) {
  SHA256 hasher;
  std::array<unsigned char, 64 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before data arrived, so repeating it loses nothing.
      if (errno == EINTR) continue;
      return base::Fail(base::FromErrno(errno, "read", path));
    }
    if (n == 0) break;
    hasher.Update(buf.data(), static_cast<size_t>(n));
  }
  return hasher.HexDigest();
}

base::Result<void> VerifySHA256File(const std::string& path, std::string_view expected) {
  std::string actual = TRY(SHA256File(path));
  return VerifySHA256Hex(actual, expected);
}

base::Result<void> VerifySHA256Hex(std::string_view actual, std::string_view expected) {
  // Both sides are trimmed and lowered, so " AB12... " and "ab12..." compare equal. The length
  // below is that of the normalised text.
  std::string got = normalizeDigest(actual);
  std::string want = normalizeDigest(expected);
  if (want.size() != 64)
    return base::Fail(base::Errorf("expected sha256 has invalid length {}", want.size()));
  if (auto hex = checkHex(want); !hex)
    return base::Fail(base::Wrap("expected sha256 is not hex", hex.error()));
  if (got == want) return {};
  return base::Fail(base::Errorf("sha256 mismatch: got {}, want {}", got, want));
}

base::Result<void> ValidateExpectedSize(const std::string& path, int64_t expected) {
  // Returns before the file is looked at, so with no expected size even a missing path passes.
  if (expected <= 0) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "stat", path));
  int64_t size = static_cast<int64_t>(st.st_size);
  if (size != expected) return base::Fail(base::Errorf("size mismatch: got {}, want {}", size, expected));
  return {};
}

// Checks the form alone, without a file. Surrounding blanks are tolerated and both letter cases
// pass, which fits what VerifySHA256Hex normalises later.
base::Result<void> ValidateSHA256String(std::string_view digest) {
  std::string_view trimmed = base::TrimSpace(digest);
  if (trimmed.empty()) return base::Fail(base::NewError("sha256 is required"));
  if (trimmed.size() != 64) return base::Fail(base::Errorf("sha256 has invalid length {}", trimmed.size()));
  return checkHex(trimmed);
}

}  // namespace security
