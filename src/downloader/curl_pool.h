// The libcurl handles behind the HTTP clients: the share handles that hold the connection,
// DNS and TLS session caches, the easy handles a client keeps for reuse, and the transfer
// loop that carries many transfers at once over one HTTP/2 connection.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace downloader {

// libcurl's process-wide set-up; done once, before the first handle is made.
void globalInit();

// Runs transfers on one multi handle from a thread of its own, started with the first
// transfer, so that transfers handed over at the same time share its connections: an HTTP/2
// connection carries them all at once. Any thread may hand it a transfer and waits for its
// end. Over HTTPS, transfers that start together wait for the first connection to learn
// whether the server speaks HTTP/2, and then share it.
class TransferLoop {
 public:
  // Says whether a running transfer is to end now. Called on the loop's thread, from
  // libcurl's progress calls and after every turn of the loop (at least every 50 ms).
  using AbortCheck = bool (*)(void* user);

  TransferLoop();
  ~TransferLoop();  // no transfer may be running
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Runs the configured easy handle to its end, with the loop's TLS session cache attached
  // meanwhile; its callbacks run on the loop's thread. The transfer's result, or nothing
  // when the check ended it first.
  std::optional<CURLcode> run(CURL* easy, AbortCheck check, void* user);

 private:
  struct Job {
    CURL* easy = nullptr;
    AbortCheck check = nullptr;
    void* user = nullptr;
    std::optional<CURLcode> result;  // written on the loop's thread before `done`
    base::CondVar ended;
  };

  void loop() EXCLUDES(mu_);
  void finish(Job* job, std::optional<CURLcode> result) EXCLUDES(mu_);

  CURLM* multi_ = nullptr;
  CURLSH* sessions_ = nullptr;  // used on the loop's thread only
  base::Mutex mu_;
  base::CondVar wake_;  // a job came, or the end
  std::vector<Job*> incoming_ GUARDED_BY(mu_);
  std::set<const Job*> done_ GUARDED_BY(mu_);  // ended jobs whose callers have not woken yet
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_ GUARDED_BY(mu_);
};

// Two share handles: `connections` holds the connection cache as well as DNS and TLS
// sessions; `sessions` only DNS and TLS sessions. libcurl does not support one shared
// connection cache serving transfers on several threads at the same moment, so only one
// transfer at a time takes `connections`; a transfer that overlaps it uses `sessions` and the
// private connection cache of its own handle. Each of these runs on its caller's thread, on
// a connection of its own. Origins that have answered over HTTP/2 are served by `loop`
// instead, where their transfers share one connection.
struct CurlShares {
  // Taken and released by libcurl through the share's lock callbacks.
  using Locks = std::array<base::Mutex, CURL_LOCK_DATA_LAST>;

  CURLSH* connections = nullptr;
  CURLSH* sessions = nullptr;
  Locks connectionsLocks;
  Locks sessionsLocks;
  std::atomic<bool> connectionsBusy{false};  // `connections` is attached to a transfer
  TransferLoop loop;

  CurlShares();
  ~CurlShares();
  CurlShares(const CurlShares&) = delete;
  CurlShares& operator=(const CurlShares&) = delete;

  // The share for one transfer; release() must follow when it was `connections`.
  CURLSH* acquire();
  void release(CURLSH* sh);

  // Whether transfers to the origin ("scheme://host:port") go to the loop: once one of them
  // was answered over HTTP/2.
  bool multiplexed(const std::string& origin) EXCLUDES(originsMu_);
  void learnMultiplexed(const std::string& origin) EXCLUDES(originsMu_);

 private:
  base::Mutex originsMu_;
  std::set<std::string> multiplexed_ GUARDED_BY(originsMu_);
};

// An easy handle with the multi handle that drives it. Used by one transfer at a time.
struct CurlSlot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~CurlSlot();
};

}  // namespace downloader
