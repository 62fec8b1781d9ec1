/*
 * Reads the raw tar header blocks in front of one entry, so that ExtractTarGz can check what the
 * reader does not show. parseTarHeaderBlocks walks them, sizing each extension or hidden header's
 * body with parseTarNumber and stepping over it, until it meets the entry's own header. Input it
 * cannot parse ends the walk without an error, keeping what was gathered; a missing type flag is
 * then implied from the reader's view.
 */
#include "archive/tar_headers.h"

#include <algorithm>
#include <limits>

namespace archive {

namespace {

constexpr size_t kBlock = 512;

std::string_view cString(std::string_view field) {
  // A name of exactly 100 bytes fills its field with no NUL; find then gives npos and the whole
  // field is taken.
  return field.substr(0, std::min(field.find('\0'), field.size()));
}

// Extension headers whose bodies only apply to the header after them.
bool isExtension(int typeflag) { return typeflag == 'x' || typeflag == 'L' || typeflag == 'K'; }

// Headers the reader consumes without presenting an entry for them.
bool isHidden(int typeflag) {
  return typeflag == 'g' || typeflag == 'X' || typeflag == 'A' || typeflag == 'V';
}

// The values of the "path" records of a pax body ("<length> <key>=<value>\n" records), up to
// the first malformed record.
std::vector<std::string> paxPaths(std::string_view body) {
  std::vector<std::string> paths;
  while (!body.empty()) {
    size_t space = body.find(' ');
    if (space == std::string_view::npos || space == 0) return paths;
    size_t length = 0;
    for (char c : body.substr(0, space)) {
      // Checking length against the body before each further digit keeps a long run of digits from
      // overflowing it.
      if (c < '0' || c > '9' || length > body.size()) return paths;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    // The length counts its own digits, the space and the newline: "12 path=a/b\n" has length 12
    // and space 2, leaving the 8 bytes "path=a/b". A length of space + 1 or less would make that
    // subtraction wrap.
    if (length <= space + 1 || length > body.size() || body[length - 1] != '\n') return paths;
    std::string_view record = body.substr(space + 1, length - space - 2);
    size_t eq = record.find('=');
    if (eq != std::string_view::npos && record.substr(0, eq) == "path")
      paths.emplace_back(record.substr(eq + 1));
    body.remove_prefix(length);
  }
  return paths;
}

std::string headerName(std::string_view block) {
  std::string name(cString(block.substr(0, 100)));
  // The compared magic includes its NUL, so GNU's "ustar " does not match and its bytes at 345 are
  // not taken for a prefix.
  bool ustar = block.substr(257, 6) == std::string_view("ustar\0", 6);
  std::string_view prefix = cString(block.substr(345, 155));
  if (ustar && !prefix.empty()) name = std::string(prefix) + "/" + name;
  return name;
}

}  // namespace

std::optional<int64_t> parseTarNumber(std::string_view field) {
  // A set top bit marks a big-endian binary number instead of octal text: 0x80, zeros, then 0x01
  // 0x00 gives 256.
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80)) {
    if (static_cast<unsigned char>(field[0]) & 0x40) return std::nullopt;  // negative
    uint64_t value = static_cast<unsigned char>(field[0]) & 0x3f;
    for (char c : field.substr(1)) {
      if (value > (std::numeric_limits<uint64_t>::max() >> 8)) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(c);
    }
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\0')) ++i;
  int64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Tested before multiplying: a value that passes still fits after times 8 plus 7.
    if (value > (std::numeric_limits<int64_t>::max() >> 3)) return std::nullopt;
    value = value * 8 + (field[i] - '0');
  }
  // Padding alone may follow the digits, so "12x" is refused, while a blank field gives 0.
  for (; i < field.size(); ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return value;
}

TarHeaderBlocks parseTarHeaderBlocks(std::string_view blocks) {
  TarHeaderBlocks out;
  size_t offset = 0;
  while (blocks.size() - offset >= kBlock) {
    std::string_view block = blocks.substr(offset, kBlock);
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) break;  // end of archive
    int typeflag = static_cast<unsigned char>(block[156]);
    if (!isExtension(typeflag) && !isHidden(typeflag)) {
      out.typeflag = typeflag;
      break;
    }
    std::optional<int64_t> size = parseTarNumber(block.substr(124, 12));
    if (!size) break;
    size_t available = blocks.size() - offset - kBlock;
    std::vector<std::string> paths;
    bool paxBody = typeflag == 'x' || typeflag == 'g' || typeflag == 'X';
    if (paxBody && static_cast<uint64_t>(*size) <= available)
      paths = paxPaths(blocks.substr(offset + kBlock, static_cast<size_t>(*size)));
    if (typeflag == 'x') out.paxPaths.insert(out.paxPaths.end(), paths.begin(), paths.end());
    if (isHidden(typeflag)) {
      RawTarHeader hidden{.typeflag = typeflag, .name = headerName(block)};
      if (!paths.empty()) hidden.name = paths.front();
      out.hidden.push_back(std::move(hidden));
    }
    // Bodies fill whole blocks: a size of 513 takes 1024 bytes, and 0 takes none.
    uint64_t body = (static_cast<uint64_t>(*size) + kBlock - 1) / kBlock * kBlock;
    // Stopping here keeps offset within blocks, so the subtraction in the loop condition cannot
    // wrap. A hidden header is already recorded by now, even when its body was cut short.
    if (body > available) break;
    offset += kBlock + static_cast<size_t>(body);
  }
  return out;
}

}  // namespace archive
