// The least work an update must do for the unchanged files of a runtime tree, and nothing
// more: every file of the installed runtime read once, its SHA-256 compared with the listed
// one, and the file hard-linked at its place in the new tree, on as many threads as the
// machine has cores. The tree benchmark times it beside the updater: what it takes is a floor
// under the update, which must do this besides starting, fetching its document, its listing
// and the changed files, and making the tree durable.
//
// Usage: tree_floor SOURCE_ROOT TARGET_ROOT DIGESTS
//   DIGESTS holds lines "<sha256 in hex> *<path relative to both roots>", as
//   openssl dgst -sha256 -r writes them. TARGET_ROOT is made, with the directories it needs.
// Exits 1 when a file cannot be read or linked or its digest differs.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
  std::string digest;
  std::string path;
};

std::vector<Entry> readDigests(const char* file) {
  std::vector<Entry> entries;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t star = line.find(" *");
    if (star == std::string::npos) continue;
    entries.push_back({line.substr(0, star), line.substr(star + 2)});
  }
  return entries;
}

bool makeDirs(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string hex(const unsigned char* data, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Checks and links the file, or says why not.
bool checkAndLink(const EVP_MD* sha256, EVP_MD_CTX* ctx, const std::string& from, const std::string& to,
                  const std::string& digest) {
  static thread_local std::vector<char> buffer(64 * 1024);
  const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    std::perror(from.c_str());
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && EVP_DigestInit_ex(ctx, sha256, nullptr) == 1;
  for (ssize_t n; ok && (n = ::read(fd, buffer.data(), buffer.size())) != 0;)
    ok = n > 0 && EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, sum, &size) == 1 && hex(sum, size) == digest;
  if (!ok) std::fprintf(stderr, "%s: unreadable or not the listed file\n", from.c_str());
  if (ok && ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) != 0 &&
      ::link(from.c_str(), to.c_str()) != 0) {
    std::perror(to.c_str());
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tree_floor SOURCE_ROOT TARGET_ROOT DIGESTS\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string target = argv[2];
  const std::vector<Entry> entries = readDigests(argv[3]);
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (entries.empty() || sha256 == nullptr) return 2;

  std::set<std::string> dirs{target};
  for (const Entry& e : entries)
    if (size_t slash = e.path.rfind('/'); slash != std::string::npos)
      dirs.insert(target + "/" + e.path.substr(0, slash));
  for (const std::string& dir : dirs)
    if (!makeDirs(dir)) {
      std::perror(dir.c_str());
      return 1;
    }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
  for (std::thread& t : threads)
    t = std::thread([&] {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      for (size_t i; (i = next++) < entries.size();) {
        const Entry& e = entries[i];
        if (!checkAndLink(sha256, ctx, source + "/" + e.path, target + "/" + e.path, e.digest)) failed = true;
      }
      EVP_MD_CTX_free(ctx);
    });
  for (std::thread& t : threads) t.join();
  EVP_MD_free(sha256);
  return failed ? 1 : 0;
}
