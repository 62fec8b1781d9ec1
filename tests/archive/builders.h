// Archives built inside the tests: libarchive's writers for well-formed archives, hand-made
// tar blocks and byte patches for what a writer will not produce.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace archivetest {

enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };

struct Entry {
  std::string name;
  Kind kind = Kind::File;
  std::string data = {};  // a file's content
  mode_t perm = 0644;
  std::string link = {};  // target of a symbolic or hard link
};

Entry file(std::string name, std::string data = "", mode_t perm = 0644);
Entry dir(std::string name);
Entry special(std::string name, Kind kind, std::string link = "");

enum class ZipMethod { Store, Deflate };
enum class TarForm { Pax, Gnu };

void writeZip(const std::string& path, const std::vector<Entry>& entries,
              ZipMethod method = ZipMethod::Deflate);
void writeTarGz(const std::string& path, const std::vector<Entry>& entries, TarForm form = TarForm::Pax);

// One hand-made ustar header block (checksum filled in), a file body padded to whole blocks,
// and the end-of-archive blocks.
std::string tarHeaderBlock(std::string_view name, char typeflag, int64_t size, mode_t mode = 0644);
std::string tarBody(std::string_view data);
std::string tarEnd();
// A pax body holding one record.
std::string paxRecord(std::string_view key, std::string_view value);

// bytes compressed with gzip into path.
void writeGzip(const std::string& path, std::string_view bytes);

// Patches of a zip built by the writer (no zip64 records), for the entry called name in the
// central directory: its declared uncompressed size in the central directory, in its local
// header, its creator system and external attributes, its name in the central directory or
// the local header (same length), and a second central directory record for the same local
// header.
void patchCentralSize(std::string& zip, std::string_view name, uint32_t uncompressedSize);
void patchLocalSize(std::string& zip, std::string_view name, uint32_t uncompressedSize);
void patchCentralAttributes(std::string& zip, std::string_view name, uint8_t system,
                            uint32_t externalAttributes);
void patchCentralName(std::string& zip, std::string_view name, std::string_view newName);
void patchLocalName(std::string& zip, std::string_view name, std::string_view newName);
void addCentralAlias(std::string& zip, std::string_view name, std::string_view alias);

// Every path below dir, relative, directories with a trailing "/".
std::set<std::string> tree(const std::string& dir);
// The permission bits of path, or -1 when it does not exist.
int permissions(const std::string& path);

}  // namespace archivetest
