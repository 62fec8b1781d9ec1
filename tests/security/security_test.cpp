/*
 * Checks the SHA-256 and file size helpers: hashing a file or a stream, comparing a digest with an
 * expected one, and validating a digest string or a size. Results are values that hold either
 * success or an error, and the tests compare the full message, so the wording and the order of the
 * checks are fixed here too. In the case tables an empty err means that success is expected.
 */
#include "security/security.h"

#include <gtest/gtest.h>

#include <string>

#include "support/matchers.h"
#include "support/tempdir.h"

namespace security {
namespace {

using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;

// Both are in lower case, the form in which the hashing functions return a digest.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// A million 'a': larger than any read buffer, so the file is hashed in several pieces.
constexpr char kMillionADigest[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(SHA256FileTest, KnownDigests) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string data;
    const char* want;
  } cases[] = {
      {"empty", "", kEmptyDigest},
      {"abc", "abc", kAbcDigest},
      {"million", std::string(1000000, 'a'), kMillionADigest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, so it has to be unique within the table.
    std::string path = tmp.join(c.name);
    testsupport::write_file(path, c.data);
    auto got = SHA256File(path);
    // An assertion, not an expectation, because the next line reads the value, which exists only
    // on success.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

// The prefix tells which step failed. A missing file already fails at open, while a directory can
// be opened for reading and fails at the first read.
TEST(SHA256FileTest, OpenAndReadErrorsAreReturned) {
  TempDir tmp;
  auto missing = SHA256File(tmp.join("missing"));
  EXPECT_THAT(missing, HasMessage("open " + tmp.join("missing") + ": No such file or directory"));
  EXPECT_THAT(missing, ErrorIs(std::errc::no_such_file_or_directory));

  auto dir = SHA256File(tmp.path());
  EXPECT_THAT(dir, HasMessage("read " + tmp.path() + ": Is a directory"));
}

TEST(SHA256StreamTest, PiecesGiveTheWholeDigest) {
  SHA256 h;
  h.Update("a", 1);
  // An empty piece in the middle must leave the digest unchanged.
  h.Update("", 0);
  h.Update("bc", 2);
  EXPECT_EQ(h.HexDigest(), kAbcDigest);
}

// Both digests are trimmed and lowered before comparing, but only the expected one is checked for
// length and hex digits, so a short actual digest is a plain mismatch. The length counts bytes
// after trimming: 62 letters and a two-byte "é" make 64 and reach the hex check. That check
// reports the first bad byte as if it were a code point, so 0xC3 is shown as U+00C3, and a control
// byte is shown without a quoted character.
TEST(VerifySHA256HexTest, Cases) {
  // Has the right length and is passed as both digests, so it shows that the hex check comes
  // before the comparison.
  const std::string g64 = std::string(63, '0') + "g";
  struct Case {
    const char* name;
    std::string actual, expected, err;
  } cases[] = {
      {"equal", kAbcDigest, kAbcDigest, ""},
      {"expected padded and upper case", kAbcDigest, " " + upper(kAbcDigest) + "\n", ""},
      {"actual padded and upper case", "\t" + upper(kAbcDigest) + " ", kAbcDigest, ""},
      {"mismatch", kEmptyDigest, " " + upper(kAbcDigest),
       std::string("sha256 mismatch: got ") + kEmptyDigest + ", want " + kAbcDigest},
      {"short actual mismatches", "abc", kAbcDigest,
       std::string("sha256 mismatch: got abc, want ") + kAbcDigest},
      {"expected 63 chars", kAbcDigest, std::string(kAbcDigest).substr(0, 63),
       "expected sha256 has invalid length 63"},
      {"expected empty", kAbcDigest, "", "expected sha256 has invalid length 0"},
      {"expected blank", kAbcDigest, " \n", "expected sha256 has invalid length 0"},
      {"not hex", g64, g64, "expected sha256 is not hex: encoding/hex: invalid byte: U+0067 'g'"},
      {"not hex upper G lowered", kAbcDigest, std::string(63, 'a') + "G",
       "expected sha256 is not hex: encoding/hex: invalid byte: U+0067 'g'"},
      {"control byte", kAbcDigest, std::string(62, 'a') + "\x01" + "a",
       "expected sha256 is not hex: encoding/hex: invalid byte: U+0001"},
      {"multi-byte letter", kAbcDigest, std::string(62, 'a') + "\xc3\xa9",
       "expected sha256 is not hex: encoding/hex: invalid byte: U+00C3 '\xc3\x83'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = VerifySHA256Hex(c.actual, c.expected);
    if (c.err.empty()) {
      EXPECT_THAT(r, IsOk());
    } else {
      EXPECT_THAT(r, HasMessage(c.err));
    }
  }
}

TEST(VerifySHA256FileTest, MatchesAndMismatches) {
  TempDir tmp;
  std::string path = tmp.join("f");
  testsupport::write_file(path, "abc");
  // The padding and upper case of the expected digest are accepted here as well.
  auto ok = VerifySHA256File(path, " " + upper(kAbcDigest) + "\n");
  EXPECT_THAT(ok, IsOk());

  auto bad = VerifySHA256File(path, kEmptyDigest);
  EXPECT_THAT(bad, HasMessage(std::string("sha256 mismatch: got ") + kAbcDigest + ", want " + kEmptyDigest));

  // The error from opening the file comes through with no further prefix.
  auto missing = VerifySHA256File(tmp.join("missing"), kEmptyDigest);
  EXPECT_THAT(missing, HasMessage("open " + tmp.join("missing") + ": No such file or directory"));
}

// A size of zero or less means that no size is pinned; the missing file passes there, so its
// absence is not an error. 5000000000 lies above 4294967295, so the message would show another
// number if the size were cut to 32 bits.
TEST(ValidateExpectedSizeTest, Cases) {
  TempDir tmp;
  std::string file = tmp.join("ten");
  testsupport::write_file(file, "0123456789");
  std::string missing = tmp.join("missing");
  struct Case {
    const char* name;
    std::string path;
    int64_t size;
    std::string err;
  } cases[] = {
      {"matching size", file, 10, ""},
      {"zero not pinned", missing, 0, ""},
      {"negative not pinned", missing, -1, ""},
      {"smaller", file, 9, "size mismatch: got 10, want 9"},
      {"beyond 32 bits", file, 5000000000LL, "size mismatch: got 10, want 5000000000"},
      {"missing file", missing, 10, "stat " + missing + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ValidateExpectedSize(c.path, c.size);
    if (c.err.empty()) {
      EXPECT_THAT(r, IsOk());
    } else {
      EXPECT_THAT(r, HasMessage(c.err));
    }
  }
}

// Unlike VerifySHA256Hex, this reports an empty or blank digest as required, not as having length
// 0. Length is again taken after trimming: 65 letters between two blanks count as 65, not 67. The
// hex error carries no prefix.
TEST(ValidateSHA256StringTest, Cases) {
  struct Case {
    const char* name;
    std::string digest, err;
  } cases[] = {
      {"lower", kAbcDigest, ""},
      {"upper", upper(kAbcDigest), ""},
      {"padded", "  " + std::string(kAbcDigest) + "\n", ""},
      {"empty", "", "sha256 is required"},
      {"blanks", " \t\n ", "sha256 is required"},
      {"short", "abcd", "sha256 has invalid length 4"},
      {"long after trim", " " + std::string(65, 'a') + " ", "sha256 has invalid length 65"},
      {"not hex", std::string(10, 'a') + "z" + std::string(53, 'a'),
       "encoding/hex: invalid byte: U+007A 'z'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ValidateSHA256String(c.digest);
    if (c.err.empty()) {
      EXPECT_THAT(r, IsOk());
    } else {
      EXPECT_THAT(r, HasMessage(c.err));
    }
  }
}

}  // namespace
}  // namespace security
