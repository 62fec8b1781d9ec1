#include "downloader/curl_pool.h"

#include "downloader/http.h"

namespace downloader {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- shared caches ----

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  (*static_cast<CurlShares::Locks*>(user))[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
  (*static_cast<CurlShares::Locks*>(user))[data].unlock();
}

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
  if (connections) curl_share_cleanup(connections);
  if (sessions) curl_share_cleanup(sessions);
}

CURLSH* CurlShares::acquire() {
  bool expected = false;
  if (connections && connectionsBusy.compare_exchange_strong(expected, true)) return connections;
  return sessions;
}

void CurlShares::release(CURLSH* sh) {
  if (sh == connections) connectionsBusy.store(false);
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
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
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
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(slot));
}

std::shared_ptr<HTTPClient> newHTTPClient(base::Duration connectTimeout, base::Duration totalTimeout) {
  return std::make_shared<HTTPClient>(connectTimeout, totalTimeout, nullptr);
}

HttpClientPool::HttpClientPool() : shares_(std::make_shared<CurlShares>()) {}

std::shared_ptr<HTTPClient> HttpClientPool::get(base::Duration connectTimeout, base::Duration totalTimeout) {
  std::lock_guard lock(mu_);
  auto& client = clients_[HttpClientKey{connectTimeout, totalTimeout}];
  if (!client) client = std::make_shared<HTTPClient>(connectTimeout, totalTimeout, shares_);
  return client;
}

}  // namespace downloader
