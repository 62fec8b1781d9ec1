// The libcurl handles behind the HTTP clients: the share handles that hold the connection,
// DNS and TLS session caches, and the easy handles a client keeps for reuse.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <mutex>

namespace downloader {

// libcurl's process-wide set-up; done once, before the first handle is made.
void globalInit();

// Two share handles: `connections` holds the connection cache as well as DNS and TLS
// sessions; `sessions` only DNS and TLS sessions. libcurl does not support one shared
// connection cache serving transfers on several threads at the same moment, so only one
// transfer at a time takes `connections`; a transfer that overlaps it uses `sessions` and the
// private connection cache of its own handle.
struct CurlShares {
  using Locks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

  CURLSH* connections = nullptr;
  CURLSH* sessions = nullptr;
  Locks connectionsLocks;
  Locks sessionsLocks;
  std::atomic<bool> connectionsBusy{false};

  CurlShares();
  ~CurlShares();
  CurlShares(const CurlShares&) = delete;
  CurlShares& operator=(const CurlShares&) = delete;

  // The share for one transfer; release() must follow when it was `connections`.
  CURLSH* acquire();
  void release(CURLSH* sh);
};

// An easy handle with the multi handle that drives it. Used by one transfer at a time.
struct CurlSlot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~CurlSlot();
};

}  // namespace downloader
