// One HTTP exchange on a pooled easy handle: the libcurl callbacks that collect the final
// response and feed its body to the sink, and the check that ends the transfer when the
// context ends, the response headers are late or the stall limit is reached. The exchange
// runs on the caller's thread, or on the transfer loop once its origin has spoken HTTP/2.
#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/strings.h"
#include "downloader/curl_pool.h"
#include "downloader/errors.h"
#include "downloader/http.h"
#include "downloader/proxy.h"
#include "downloader/tls_trust.h"

namespace downloader {

std::string Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalFold(n, name)) return v;
  return {};
}

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

long toMillis(base::Duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<long>(ms);
}

// Bytes of a chunk of an error body that are still read: the body is read up to 4096 bytes
// and then dropped, so a short error page leaves the connection reusable.
size_t drainResponse(int64_t alreadyRead, size_t chunk) {
  int64_t room = kDrainLimit - alreadyRead;
  if (room <= 0) return 0;
  return chunk < static_cast<uint64_t>(room) ? chunk : static_cast<size_t>(room);
}

// The whole text as an unsigned decimal number (digits only), or nothing.
template <class T>
std::optional<T> parseDigits(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int64_t declaredLength(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::optional<int64_t> length;
  for (const auto& [name, value] : headers) {
    if (equalFold(name, "Transfer-Encoding") && !equalFold(value, "identity")) return -1;
    if (!length && equalFold(name, "Content-Length")) {
      // At most 18 digits, so every accepted length fits.
      if (value.empty() || value.size() > 18) return -1;
      auto n = parseDigits<uint64_t>(value);
      if (!n) return -1;
      length = static_cast<int64_t>(*n);
    }
  }
  return length.value_or(-1);
}

enum class abortReason { none, context, headerTimeout, stalled };

struct Exchange {
  const base::Context* ctx = nullptr;
  BodySink* sink = nullptr;
  CURL* easy = nullptr;
  Clock* clock = nullptr;
  base::Duration headerTimeout{};
  StallLimit stallLimit;
  bool requestSent = false;
  // Armed with the header wait, when the request has gone out, and started again after each
  // redirect: every byte received counts, headers included.
  StallWatch stall{StallLimit{}};
  char errbuf[CURL_ERROR_SIZE] = {};
  TrustUse trust;

  // The response being received; a redirect or an interim response starts a new one.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hasLocation = false;
  bool finalHeadersDone = false;

  // Response-header wait: armed until a status line arrives, from the moment the request
  // was sent (and again after each redirect).
  bool awaitingHeaders = true;
  bool waitStartKnown = false;
  base::Clock::time_point waitStart{};

  bool begun = false;
  bool draining = false;
  int64_t drained = 0;
  bool sinkStopped = false;
  std::optional<base::Error> beginError;
  Response response;
  abortReason aborted = abortReason::none;

  bool shouldAbort() {
    if (aborted != abortReason::none) return true;
    if (ctx->Done()) {
      aborted = abortReason::context;
      return true;
    }
    const bool headerWait = awaitingHeaders && headerTimeout > base::Duration::zero();
    const bool stallWatch = stallLimit.enabled();
    if (!headerWait && !stallWatch) return false;
    auto now = clock->now();
    if (!requestSent) {
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer <= 0)
        return false;
      requestSent = true;
      if (!waitStartKnown) {
        waitStart = now;
        waitStartKnown = true;
      }
      if (!stall.started()) stall.start(now);
      return false;
    }
    if (headerWait && waitStartKnown && now - waitStart >= headerTimeout) {
      aborted = abortReason::headerTimeout;
      return true;
    }
    if (stallWatch && stall.stalled(now)) {
      aborted = abortReason::stalled;
      return true;
    }
    return false;
  }

  // The final response's headers are complete: hand the response to its reader.
  bool start() {
    begun = true;
    awaitingHeaders = false;
    response.statusCode = status;
    response.headers = headers;
    response.contentLength = declaredLength(headers);
    if (!response.ok()) {
      draining = true;
      return true;
    }
    auto r = sink->begin(response);
    if (!r) {
      beginError = r.error();
      return false;
    }
    return true;
  }

  size_t onBody(const char* data, size_t size) {
    stall.received(static_cast<int64_t>(size));
    if (!begun && !start()) return 0;
    if (draining) {
      size_t take = drainResponse(drained, size);
      drained += static_cast<int64_t>(take);
      return take;
    }
    if (sinkStopped) return 0;
    if (!sink->write(data, size)) {
      sinkStopped = true;
      return 0;
    }
    return size;
  }

  void onHeaderLine(std::string_view line) {
    stall.received(static_cast<int64_t>(line.size()));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (base::StartsWith(line, "HTTP/")) {
      status = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos && line.size() >= space + 4)
        status = static_cast<int>(parseDigits<unsigned>(line.substr(space + 1, 3)).value_or(0));
      headers.clear();
      hasLocation = false;
      finalHeadersDone = false;
      awaitingHeaders = false;
      return;
    }
    if (line.empty()) {
      if (status >= 100 && status < 200) return;
      if (status >= 300 && status < 400 && hasLocation) {
        // libcurl follows this one (or refuses it as one redirect too many).
        awaitingHeaders = true;
        waitStartKnown = true;
        waitStart = clock->now();
        if (stallLimit.enabled()) stall.start(waitStart);
        return;
      }
      finalHeadersDone = true;
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = trimBlanks(line.substr(0, colon));
    std::string_view value = trimBlanks(line.substr(colon + 1));
    if (equalFold(name, "Location") && !value.empty()) hasLocation = true;
    headers.emplace_back(name, value);
  }

  static size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Exchange*>(user)->onBody(data, size * count);
  }
  static size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    static_cast<Exchange*>(user)->onHeaderLine(std::string_view(data, size * count));
    return size * count;
  }
  static int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(user)->shouldAbort() ? 1 : 0;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::unique_ptr<curl_slist, SlistDeleter> headerList(const Request& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (auto* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : request.headers) {
    if (value.empty())
      // libcurl drops "Name:" and sends "Name;" as a header without a value. An empty
      // User-Agent means none at all.
      add(equalFold(name, "User-Agent") ? name + ":" : name + ";");
    else
      add(name + ": " + value);
  }
  if (!request.header("Accept")) add("Accept:");
  return std::unique_ptr<curl_slist, SlistDeleter>(list);
}

// On the transfer loop, a small answer's body is kept in memory while it arrives and handed
// to the caller's sink on the caller's thread once the transfer has ended: making, hashing
// and writing the file then run beside the loop, which is left to move the bytes of every
// transfer. A body that grows beyond kDeferLimit goes on to the sink as it arrives, from its
// first byte.
class DeferringSink final : public BodySink {
 public:
  static constexpr size_t kDeferLimit = 128 * 1024;

  explicit DeferringSink(BodySink& sink) : sink_(sink) {}

  base::Result<void> begin(const Response& response) override {
    response_ = response;
    if (response.contentLength > static_cast<int64_t>(kDeferLimit)) return sink_.begin(response_);
    deferring_ = true;
    if (response.contentLength > 0) kept_.reserve(static_cast<size_t>(response.contentLength));
    return {};
  }

  bool write(const char* data, size_t size) override {
    if (deferring_) {
      if (kept_.size() + size <= kDeferLimit) {
        kept_.append(data, size);
        return true;
      }
      auto handed = handOver();
      if (!handed || !*handed) return false;
    }
    return sink_.write(data, size);
  }

  // The sink's own failure to begin, met while the body was passed on.
  const std::optional<base::Error>& failure() const { return failure_; }

  // Gives the sink the answer and the bytes kept so far, unless it has them already. False
  // when the sink stopped taking bytes.
  base::Result<bool> handOver() {
    if (!deferring_) return true;
    deferring_ = false;
    if (auto begun = sink_.begin(response_); !begun) {
      failure_ = begun.error();
      return base::Fail(begun.error());
    }
    std::string kept = std::move(kept_);
    return kept.empty() || sink_.write(kept.data(), kept.size());
  }

 private:
  BodySink& sink_;
  Response response_;
  bool deferring_ = false;
  std::string kept_;
  std::optional<base::Error> failure_;
};

// "scheme://host:port" of a URL in lower case, as far as it routes requests; "" when it has
// none.
std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  return base::ToLowerASCII(url.substr(0, end == std::string_view::npos ? url.size() : end));
}

// Runs the transfer on the slot's own multi handle, on this thread: its result, or nothing
// when the exchange's check ended it first.
std::optional<CURLcode> driveOnOwnHandle(CurlSlot& slot, Exchange& x) {
  curl_multi_add_handle(slot.multi, slot.easy);
  while (true) {
    int running = 0;
    if (curl_multi_perform(slot.multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    if (x.shouldAbort()) break;
    // The short poll keeps cancellation and the header wait prompt when the line is idle.
    curl_multi_poll(slot.multi, nullptr, 0, 50, nullptr);
  }
  std::optional<CURLcode> result;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(slot.multi, &queued))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy) result = msg->data.result;
  curl_multi_remove_handle(slot.multi, slot.easy);
  return result;
}

base::Error transportFailure(const std::string& url, CURLcode code, const char* errbuf) {
  std::string detail;
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    detail = "too many redirects";
  } else {
    detail = std::string(trimBlanks(errbuf ? std::string_view(errbuf) : std::string_view()));
    if (detail.empty()) detail = curl_easy_strerror(code);
  }
  return base::WithDetail(fmt::format("Get {}: {}", base::Quote(url), detail), TransportError(code));
}

base::Error proxyRefusal(const std::string& url, long connectCode) {
  ProxyError detail;
  detail.proxy = proxyFor(url);
  detail.connectStatus = static_cast<int>(connectCode);
  std::string message = fmt::format("Get {}: proxy {} refused the connection: HTTP {}", base::Quote(url),
                                    base::Quote(detail.proxy), connectCode);
  return base::WithDetail(std::move(message), std::move(detail));
}

base::Error proxyUnreachable(const std::string& url, CURLcode code, const char* errbuf) {
  ProxyError detail;
  detail.proxy = proxyFor(url);
  detail.curlCode = code;
  base::Error transport = transportFailure(url, code, errbuf);
  std::string message = fmt::format("{} (proxy {})", transport.Message(), base::Quote(detail.proxy));
  return base::WithDetail(std::move(message), std::move(detail), {transport});
}

}  // namespace

base::Result<Response> HTTPClient::Do(const base::Context& ctx, const Request& request, BodySink& sink,
                                      Clock& clock) {
  auto slotResult = takeSlot();
  if (!slotResult) return base::Fail(base::AsPermanent(slotResult.error()));
  std::unique_ptr<CurlSlot> slot = std::move(*slotResult);
  CURL* easy = slot->easy;
  curl_easy_reset(easy);

  const std::string origin = originOf(request.url);
  const bool onLoop = shares_ && !origin.empty() && shares_->multiplexed(origin);
  std::optional<DeferringSink> deferred;
  if (onLoop) deferred.emplace(sink);

  Exchange x;
  x.ctx = &ctx;
  x.sink = deferred ? static_cast<BodySink*>(&*deferred) : &sink;
  x.easy = easy;
  x.clock = &clock;
  x.headerTimeout = connectTimeout_;
  x.stallLimit = request.stall;
  x.stall = StallWatch(request.stall);

  auto headers = headerList(request);
  CURLSH* share = shares_ && !onLoop ? shares_->acquire() : nullptr;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A document or file asked over https never travels in clear text: a redirect may not
  // leave https.
  const bool secure =
      request.url.size() >= 8 && equalFold(std::string_view(request.url).substr(0, 8), "https://");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 4L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (connectTimeout_ > base::Duration::zero())
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, toMillis(connectTimeout_));
  if (totalTimeout_ > base::Duration::zero())
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, toMillis(totalTimeout_));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  x.trust.at = currentTrustLocations();
  useSharedTrust(easy, x.trust);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x.errbuf);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::writeCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::headerCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::progressCallback);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  // Transfers that start together on the loop wait for its connection to finish its TLS
  // handshake and then share it.
  if (onLoop && secure) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);

  std::optional<CURLcode> ended;
  if (!x.shouldAbort()) {
    if (onLoop)
      ended =
          shares_->loop.run(easy, [](void* user) { return static_cast<Exchange*>(user)->shouldAbort(); }, &x);
    else
      ended = driveOnOwnHandle(*slot, x);
  }
  const bool finished = ended.has_value();
  const CURLcode result = ended.value_or(CURLE_OK);
  // An origin that answers over HTTP/2 is served on the loop from now on, where its
  // transfers share one connection.
  long version = 0;
  if (shares_ && !onLoop && !origin.empty() &&
      curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
      version == CURL_HTTP_VERSION_2_0)
    shares_->learnMultiplexed(origin);
  // Detach the handle before it goes back to the pool, so an idle handle never holds the
  // shared connection cache.
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  if (shares_) shares_->release(share);
  // A proxy that refused the tunnel answered CONNECT itself: its status is no answer of the
  // mirror's.
  long connectCode = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode) != CURLE_OK) connectCode = 0;
  // The shared store's reason beats libcurl's word for a failed TLS set-up callback.
  std::string errbuf =
      result == CURLE_SSL_CACERT_BADFILE && !x.trust.failure.empty() ? x.trust.failure : x.errbuf;
  giveBack(std::move(slot));

  if (connectCode >= 300 && !x.begun) return base::Fail(proxyRefusal(request.url, connectCode));
  if (finished && !x.begun &&
      (result == CURLE_COULDNT_RESOLVE_PROXY ||
       (result == CURLE_COULDNT_CONNECT && !proxyFor(request.url).empty())))
    return base::Fail(proxyUnreachable(request.url, result, errbuf.c_str()));
  if (x.beginError) return base::Fail(*x.beginError);
  if (finished && result == CURLE_OK && !x.begun && !x.start()) return base::Fail(*x.beginError);
  if (deferred) {
    if (deferred->failure()) return base::Fail(*deferred->failure());
    // A body that broke off is handed over too: the sink keeps what arrived.
    if (x.begun && !x.draining) {
      const bool taken = TRY(deferred->handOver());
      if (!taken) x.sinkStopped = true;
    }
  }
  if (x.begun && (x.draining || x.sinkStopped || (finished && result == CURLE_OK))) return x.response;
  if (!x.begun && x.finalHeadersDone && !(x.status >= 200 && x.status <= 299)) {
    // An error response whose body failed before its first byte still is that response.
    x.response.statusCode = x.status;
    x.response.headers = x.headers;
    x.response.contentLength = declaredLength(x.headers);
    return x.response;
  }
  if (x.aborted == abortReason::context) {
    base::Error cause = ctx.Err().value_or(base::NewError("context canceled"));
    if (x.begun) return base::Fail(cause);
    return base::Fail(
        base::WrapAs(fmt::format("Get {}: {}", base::Quote(request.url), cause.Message()), cause));
  }
  if (x.aborted == abortReason::stalled) return base::Fail(stalledError(request.stall));
  if (x.aborted == abortReason::headerTimeout)
    return base::Fail(base::Errorf("Get {}: timeout awaiting response headers", base::Quote(request.url)));
  if (!finished)
    return base::Fail(transportFailure(request.url, CURLE_FAILED_INIT, "transfer did not complete"));
  // libcurl refuses a header line beyond its limit as if memory had run out.
  if (result == CURLE_OUT_OF_MEMORY && !x.finalHeadersDone)
    return base::Fail(base::WithDetail(
        fmt::format("Get {}: response header too large", base::Quote(request.url)), TransportError(result)));
  if (secure && result == CURLE_UNSUPPORTED_PROTOCOL && x.hasLocation)
    return base::Fail(base::AsPermanent(
        base::Errorf("Get {}: redirect from https to http refused", base::Quote(request.url))));
  return base::Fail(transportFailure(request.url, result, errbuf.c_str()));
}

}  // namespace downloader
