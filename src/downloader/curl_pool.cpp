/*
 * Keeps libcurl handles and their caches alive between transfers. HttpClientPool hands out one
 * HTTPClient per pair of timeouts, all on the same CurlShares; a client lends out slots, and
 * CurlShares lends a share handle to go with a transfer. TransferLoop is the other route: run()
 * queues a job under mu_, wakes the loop's thread and sleeps until finish() has put the job into
 * done_. Slots and the connection share have to be handed back after use, or later transfers
 * cannot reuse them.
 */
#include "downloader/curl_pool.h"

#include <algorithm>

#include "downloader/http.h"

namespace downloader {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- the loop ----

TransferLoop::TransferLoop() {
  globalInit();
  multi_ = curl_multi_init();
  if (multi_) curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  // This share has no lock callbacks, which is sound only while the loop's thread alone uses it.
  sessions_ = curl_share_init();
  if (sessions_) curl_share_setopt(sessions_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

TransferLoop::~TransferLoop() {
  std::thread thread;
  {
    base::MutexLock lock(mu_);
    stopping_ = true;
    // The thread is moved out under the lock but joined without it, because the loop needs mu_ to
    // see stopping_ and leave.
    thread = std::move(thread_);
  }
  wake_.NotifyOne();
  // The loop may be asleep in either of two places, on wake_ or in curl_multi_poll, so both are
  // woken. The handles are freed only after the join.
  if (multi_) curl_multi_wakeup(multi_);
  if (thread.joinable()) thread.join();
  if (multi_) curl_multi_cleanup(multi_);
  if (sessions_) curl_share_cleanup(sessions_);
}

std::optional<CURLcode> TransferLoop::run(CURL* easy, AbortCheck check, void* user) {
  if (!multi_) return CURLE_FAILED_INIT;
  // The job lives on this stack frame while the loop holds a pointer to it, so run() must not
  // return before finish() is done with it.
  Job job;
  job.easy = easy;
  job.check = check;
  job.user = user;
  base::MutexLock lock(mu_);
  // The first transfer starts the thread; the lock keeps two callers from both starting one.
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  incoming_.push_back(&job);
  wake_.NotifyOne();
  curl_multi_wakeup(multi_);
  while (!done_.contains(&job)) job.ended.Wait(lock);
  // Membership in done_ marks the end, not the result, as an empty result is a valid outcome. The
  // entry is erased because a later job may have the same address.
  done_.erase(&job);
  return job.result;
}

void TransferLoop::finish(Job* job, std::optional<CURLcode> result) {
  curl_multi_remove_handle(multi_, job->easy);
  // An idle handle never holds the loop's cache.
  curl_easy_setopt(job->easy, CURLOPT_SHARE, nullptr);
  job->result = result;
  base::MutexLock lock(mu_);
  done_.insert(job);
  // Notifying under the lock matters: otherwise the caller could wake, return and destroy the
  // condition variable while it is still being used.
  job->ended.NotifyOne();  // the job belongs to its caller once the lock is released
}

void TransferLoop::loop() {
  std::vector<Job*> active;
  std::vector<Job*> taken;
  // Fills the gap with the last job, which changes the order. The abort check below therefore
  // counts down: the job moved into the gap has already been checked.
  auto end = [&](size_t i, std::optional<CURLcode> result) {
    Job* job = active[i];
    active[i] = active.back();
    active.pop_back();
    finish(job, result);
  };
  while (true) {
    {
      base::MutexLock lock(mu_);
      // Sleeps here only when nothing is running; with active transfers the loop goes on to drive
      // them and just picks up new jobs.
      if (active.empty())
        while (!stopping_ && incoming_.empty()) wake_.Wait(lock);
      // Queued and running jobs are finished before the thread ends, even when stopping.
      if (stopping_ && incoming_.empty() && active.empty()) return;
      taken.swap(incoming_);
    }
    for (Job* job : taken) {
      curl_easy_setopt(job->easy, CURLOPT_SHARE, sessions_);
      if (curl_multi_add_handle(multi_, job->easy) == CURLM_OK)
        active.push_back(job);
      else
        finish(job, CURLE_FAILED_INIT);
    }
    taken.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied out first, because the message is no longer valid once finish() removes the handle
      // from the multi handle.
      const CURLcode result = msg->data.result;
      auto found = std::find_if(active.begin(), active.end(), [&](Job* j) { return j->easy == easy; });
      if (found != active.end()) end(static_cast<size_t>(found - active.begin()), result);
    }
    // Checked here too, so that an idle transfer ends as promptly as a busy one.
    for (size_t i = active.size(); i-- > 0;)
      if (active[i]->check(active[i]->user)) end(i, std::nullopt);
    // Waits for socket activity, a wakeup from run(), or at most 50 ms, which bounds the delay
    // before the next abort check.
    if (!active.empty()) curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
  }
}

// ---- shared caches ----

namespace {

// libcurl pairs each lock call with an unlock call for the same data.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) NO_THREAD_SAFETY_ANALYSIS {
  (*static_cast<CurlShares::Locks*>(user))[data].Lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) NO_THREAD_SAFETY_ANALYSIS {
  (*static_cast<CurlShares::Locks*>(user))[data].Unlock();
}

// The lock callbacks are needed because transfers on different threads use the share. Each share
// gets its own set of mutexes, one per kind of data.
CURLSH* makeShare(bool withConnections, CurlShares::Locks* locks) {
  CURLSH* sh = curl_share_init();
  if (!sh) return nullptr;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &lockShare);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &unlockShare);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, locks);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (withConnections) curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  return sh;
}

}  // namespace

CurlShares::CurlShares() {
  globalInit();
  connections = makeShare(true, &connectionsLocks);
  sessions = makeShare(false, &sessionsLocks);
}

CurlShares::~CurlShares() {
  // Cleaning up a share calls its lock callbacks, so it is done in the destructor's body, while
  // the mutexes still exist.
  if (connections) curl_share_cleanup(connections);
  if (sessions) curl_share_cleanup(sessions);
}

CURLSH* CurlShares::acquire() {
  bool expected = false;
  // The exchange succeeds for one caller at a time; a second one gets sessions until release()
  // clears the flag.
  if (connections && connectionsBusy.compare_exchange_strong(expected, true)) return connections;
  return sessions;
}

void CurlShares::release(CURLSH* sh) {
  if (sh == connections) connectionsBusy.store(false);
}

bool CurlShares::multiplexed(const std::string& origin) {
  base::MutexLock lock(originsMu_);
  return multiplexed_.contains(origin);
}

void CurlShares::learnMultiplexed(const std::string& origin) {
  base::MutexLock lock(originsMu_);
  multiplexed_.insert(origin);
}

CurlSlot::~CurlSlot() {
  if (multi) curl_multi_cleanup(multi);
  if (easy) curl_easy_cleanup(easy);
}

// ---- clients ----

HTTPClient::HTTPClient(base::Duration connectTimeout, base::Duration totalTimeout,
                       std::shared_ptr<CurlShares> shares)
    : connectTimeout_(connectTimeout), totalTimeout_(totalTimeout), shares_(std::move(shares)) {
  globalInit();
}

HTTPClient::~HTTPClient() = default;

base::Result<std::unique_ptr<CurlSlot>> HTTPClient::takeSlot() {
  {
    base::MutexLock lock(mu_);
    if (!idle_.empty()) {
      // Takes the slot given back last. New slots are made outside the lock, so slow set-up does
      // not hold up other threads.
      auto slot = std::move(idle_.back());
      idle_.pop_back();
      return slot;
    }
  }
  auto slot = std::make_unique<CurlSlot>();
  slot->easy = curl_easy_init();
  slot->multi = curl_multi_init();
  if (!slot->easy || !slot->multi)
    return base::Fail(base::NewError("create HTTP client: libcurl initialisation failed"));
  return slot;
}

void HTTPClient::giveBack(std::unique_ptr<CurlSlot> slot) {
  base::MutexLock lock(mu_);
  // There is no upper limit: the list can grow to the largest number of slots that were out at
  // once.
  idle_.push_back(std::move(slot));
}

std::shared_ptr<HTTPClient> newHTTPClient(base::Duration connectTimeout, base::Duration totalTimeout) {
  return std::make_shared<HTTPClient>(connectTimeout, totalTimeout, nullptr);
}

HttpClientPool::HttpClientPool() : shares_(std::make_shared<CurlShares>()) {}

void HttpClientPool::serveOnLoop(const std::string& origin) { shares_->learnMultiplexed(origin); }

std::shared_ptr<HTTPClient> HttpClientPool::get(base::Duration connectTimeout, base::Duration totalTimeout) {
  base::MutexLock lock(mu_);
  // The lookup inserts an empty entry for a new pair of timeouts, which is filled under the same
  // lock, so equal timeouts get the same client.
  auto& client = clients_[HttpClientKey{connectTimeout, totalTimeout}];
  if (!client) client = std::make_shared<HTTPClient>(connectTimeout, totalTimeout, shares_);
  return client;
}

}  // namespace downloader
