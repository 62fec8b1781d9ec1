// The tar header blocks themselves, read beside libarchive's tar reader. The reader consumes
// some headers without presenting them: pax extended headers and GNU long names, which only
// extend the entry that follows, but also global extended headers ('g') and vendor headers
// (Solaris 'X' and 'A', GNU volume 'V'). It also presents entries of unknown type (contiguous
// files '7', GNU sparse 'S', GNU dump directories 'D', ...) as regular files or directories.
// The extractor admits entries by their type flag byte, so it reads the flags from the blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

struct RawTarHeader {
  int typeflag = 0;
  std::string name;  // the name field, with the ustar prefix, or the "path" record of its own body
};

struct TarHeaderBlocks {
  // Headers the reader consumed silently but which are entries of their own here, in order.
  std::vector<RawTarHeader> hidden;
  // The type flag of the entry's own header; empty when the blocks end before it.
  std::optional<int> typeflag;
  // The "path" records of the entry's own pax extended headers, whole: the reader cuts the
  // name it presents at a NUL byte.
  std::vector<std::string> paxPaths;
};

// Parses the headers that lead up to one entry (or to the end of the archive): blocks begins
// at a 512-byte boundary of the tar stream and holds the bytes the reader consumed for them.
TarHeaderBlocks parseTarHeaderBlocks(std::string_view blocks);

// A numeric header field: octal text, or the base-256 form of large values. Empty when the
// field is malformed or negative.
std::optional<int64_t> parseTarNumber(std::string_view field);

}  // namespace archive
