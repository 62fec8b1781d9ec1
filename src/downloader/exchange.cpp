// One HTTP exchange on a pooled easy handle, in three steps: configure the handle for the
// request, drive the transfer to its end (on the caller's thread, or on the transfer loop once
// the origin has spoken HTTP/2), and interpret how it ended. While it runs, libcurl's
// callbacks move the exchange through its phases, hand the final answer to the sink, and end
// the transfer when the context ends, the response headers are late or the stall limit is
// reached. Status, headers and declared length are libcurl's own (it parsed them already);
// http.h says which thread runs what.
#include <curl/curl.h>
#include <fmt/format.h>

#include <optional>

#include "base/strings.h"
#include "downloader/curl_pool.h"
#include "downloader/deferring_sink.h"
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

// ---- the answer, as libcurl parsed it ----

// Lengths from 10^18 on are taken as undeclared, so that every accepted one can be added to
// others without overflow.
constexpr curl_off_t kLengthLimit = 1'000'000'000'000'000'000;

// The latest answer of the transfer (after redirects and interim answers; never the proxy's
// answer to CONNECT): its status, its header lines in the order received (names without
// surrounding blanks, values as libcurl trimmed them) and the body length libcurl reads by,
// -1 when it reads to the end of the connection or the chunks.
Response latestResponse(CURL* easy) {
  Response response;
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
    response.statusCode = static_cast<int>(status);
  for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h)) != nullptr;)
    response.headers.emplace_back(trimBlanks(h->name), h->value);
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
      length < kLengthLimit)
    response.contentLength = static_cast<int64_t>(length);
  return response;
}

// True when the latest answer names a place to go (a non-empty Location).
bool namesLocation(CURL* easy) {
  curl_header* location = nullptr;
  return curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK && location &&
         location->value && *location->value;
}

// ---- the exchange while it runs ----

// Where the answer stands. Every answer (an interim 1xx, a redirect that libcurl follows, a
// proxy's answer to CONNECT, the final one) starts with `headers`; only the final one goes on
// past `headersDone`.
enum class Phase {
  awaitingHeaders,  // no line of the first answer yet: the response-header wait runs
  redirected,       // a redirect is being followed: the wait for the next answer runs
  headers,          // an answer's header lines are arriving
  headersDone,      // an answer's header block is complete and not followed; no body byte yet
  body,             // a 2xx answer: its body goes to the sink
  draining,         // any other answer: its body is read up to kDrainLimit and dropped
  sinkStopped,      // the sink took no more bytes (the exchange still succeeds)
  sinkFailed,       // the sink refused to begin; Exchange::beginError says why
};

// Why the exchange's check ended the transfer before libcurl did.
enum class Abort { none, context, headerTimeout, stalled };

// The state of one exchange. Only the thread that drives the transfer touches it while it
// runs (libcurl's callbacks and the check); the caller's thread reads it once the drive has
// returned.
struct Exchange {
  Exchange(const base::Context& ctx, BodySink& sink, CURL* easy, Clock& clock, base::Duration headerTimeout,
           StallLimit stallLimit)
      : ctx(ctx),
        sink(sink),
        easy(easy),
        clock(clock),
        headerTimeout(headerTimeout),
        stallLimit(stallLimit),
        stall(stallLimit) {}

  const base::Context& ctx;
  BodySink& sink;
  CURL* easy;
  Clock& clock;
  const base::Duration headerTimeout;
  const StallLimit stallLimit;

  Phase phase = Phase::awaitingHeaders;
  Abort aborted = Abort::none;
  // The timers start once libcurl has sent the request: the header wait from then (or from
  // the redirect being followed), the stall watch too, restarted at each redirect; every byte
  // received counts, headers included.
  bool requestSent = false;
  std::optional<base::Clock::time_point> waitStart;
  StallWatch stall;
  int64_t drained = 0;
  Response response;  // the final answer, once begun
  std::optional<base::Error> beginError;
  char errbuf[CURL_ERROR_SIZE] = {};
  TrustUse trust;

  // True once the final answer went to the sink (or to the drain).
  bool begun() const {
    return phase == Phase::body || phase == Phase::draining || phase == Phase::sinkStopped ||
           phase == Phase::sinkFailed;
  }
  // True once the header block of an answer that is not followed is complete.
  bool headersComplete() const { return phase == Phase::headersDone || begun(); }

  // The check: true when the transfer is to end now.
  bool shouldAbort() {
    if (aborted != Abort::none) return true;
    if (ctx.Done()) {
      aborted = Abort::context;
      return true;
    }
    const bool headerWait = (phase == Phase::awaitingHeaders || phase == Phase::redirected) &&
                            headerTimeout > base::Duration::zero();
    const bool stallWatch = stallLimit.enabled();
    if (!headerWait && !stallWatch) return false;
    auto now = clock.now();
    if (!requestSent) {
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer <= 0)
        return false;
      requestSent = true;
      if (!waitStart) waitStart = now;
      if (!stall.started()) stall.start(now);
      return false;
    }
    if (headerWait && waitStart && now - *waitStart >= headerTimeout) {
      aborted = Abort::headerTimeout;
      return true;
    }
    if (stallWatch && stall.stalled(now)) {
      aborted = Abort::stalled;
      return true;
    }
    return false;
  }

  // The final answer's headers are complete: hand it to its reader. False when the sink
  // refused it.
  bool begin(Response final) {
    response = std::move(final);
    if (!response.ok()) {
      phase = Phase::draining;
      return true;
    }
    if (auto begun = sink.begin(response); !begun) {
      beginError = begun.error();
      phase = Phase::sinkFailed;
      return false;
    }
    phase = Phase::body;
    return true;
  }

  size_t onBody(const char* data, size_t size) {
    stall.received(static_cast<int64_t>(size));
    if (!begun() && !begin(latestResponse(easy))) return 0;
    switch (phase) {
      case Phase::draining: {
        size_t take = drainResponse(drained, size);
        drained += static_cast<int64_t>(take);
        return take;
      }
      case Phase::body:
        if (sink.write(data, size)) return size;
        phase = Phase::sinkStopped;
        return 0;
      default:
        return 0;
    }
  }

  void onHeaderLine(std::string_view line) {
    stall.received(static_cast<int64_t>(line.size()));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
      // The first line of an answer (trailers of a body leave the phase alone).
      if (phase == Phase::awaitingHeaders || phase == Phase::redirected || phase == Phase::headersDone)
        phase = Phase::headers;
      return;
    }
    if (phase != Phase::headers) return;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return;  // the final answer follows
    if (status >= 300 && status < 400 && namesLocation(easy)) {
      // libcurl follows this one (or refuses it as one redirect too many, or for its scheme).
      phase = Phase::redirected;
      waitStart = clock.now();
      if (stallLimit.enabled()) stall.start(*waitStart);
      return;
    }
    phase = Phase::headersDone;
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
  static bool loopCheck(void* user) { return static_cast<Exchange*>(user)->shouldAbort(); }
};

// ---- configure ----

// What the URL says about routing: "scheme://host:port" in lower case ("" when it has none),
// and whether it asks for https.
struct Target {
  std::string origin;
  bool secure = false;
};

Target targetOf(std::string_view url) {
  Target target;
  target.secure = url.size() >= 8 && equalFold(url.substr(0, 8), "https://");
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return target;
  auto end = url.find_first_of("/?#", scheme + 3);
  target.origin = base::ToLowerASCII(url.substr(0, end == std::string_view::npos ? url.size() : end));
  return target;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

HeaderList headerList(const Request& request) {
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
  return HeaderList(list);
}

// Sets every option of one exchange on a freshly reset handle: the request, the limits, the
// trust, and the callbacks into x. headers and share must outlive the transfer.
void configure(CURL* easy, const Request& request, const Target& target, bool onLoop, Exchange& x,
               const curl_slist* headers, CURLSH* share, base::Duration connectTimeout,
               base::Duration totalTimeout) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A document or file asked over https never travels in clear text: a redirect may not
  // leave https.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, target.secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 4L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (connectTimeout > base::Duration::zero())
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, toMillis(connectTimeout));
  if (totalTimeout > base::Duration::zero())
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, toMillis(totalTimeout));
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
  if (onLoop && target.secure) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
}

// ---- drive ----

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

// What the handle says about how the transfer ended, read before it goes back to the pool.
struct Ending {
  std::optional<CURLcode> result;  // nothing: the exchange's check ended it
  long connectCode = 0;            // a proxy's answer to CONNECT, 0 without one
  std::string errbuf;              // libcurl's words for the failure
  std::optional<Response> latest;  // the latest answer, when it never began
};

Ending endingOf(CURL* easy, const Exchange& x, std::optional<CURLcode> result) {
  Ending ending;
  ending.result = result;
  // A proxy that refused the tunnel answered CONNECT itself: its status is no answer of the
  // mirror's.
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &ending.connectCode) != CURLE_OK)
    ending.connectCode = 0;
  // The shared store's reason beats libcurl's word for a failed TLS set-up callback.
  ending.errbuf = result == CURLE_SSL_CACERT_BADFILE && !x.trust.failure.empty() ? x.trust.failure
                                                                                 : std::string(x.errbuf);
  if (!x.begun()) ending.latest = latestResponse(easy);
  return ending;
}

// ---- interpret ----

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

// The exchange's outcome, from how its transfer ended: the final answer (a 2xx whose body
// the sink took, or another answer with its body drained), or why there is none, the
// proxy's and the sink's own failures first.
base::Result<Response> interpret(const base::Context& ctx, const Request& request, const Target& target,
                                 Exchange& x, const Ending& ending, DeferringSink* deferred) {
  const bool finished = ending.result.has_value();
  const CURLcode result = ending.result.value_or(CURLE_OK);
  if (ending.connectCode >= 300 && !x.begun())
    return base::Fail(proxyRefusal(request.url, ending.connectCode));
  if (finished && !x.begun() &&
      (result == CURLE_COULDNT_RESOLVE_PROXY ||
       (result == CURLE_COULDNT_CONNECT && !proxyFor(request.url).empty())))
    return base::Fail(proxyUnreachable(request.url, result, ending.errbuf.c_str()));
  if (x.beginError) return base::Fail(*x.beginError);
  // An answer without a body byte begins now.
  if (finished && result == CURLE_OK && !x.begun() && !x.begin(*ending.latest))
    return base::Fail(*x.beginError);
  if (deferred) {
    if (deferred->failure()) return base::Fail(*deferred->failure());
    // A body that broke off is handed over too: the sink keeps what arrived.
    if (x.begun() && x.phase != Phase::draining) {
      const bool taken = TRY(deferred->handOver());
      if (!taken) x.phase = Phase::sinkStopped;
    }
  }
  if (x.begun() &&
      (x.phase == Phase::draining || x.phase == Phase::sinkStopped || (finished && result == CURLE_OK)))
    return x.response;
  if (x.phase == Phase::headersDone && ending.latest && ending.latest->statusCode != 0 &&
      !ending.latest->ok())
    // An error response whose body failed before its first byte still is that response.
    return *ending.latest;
  if (x.aborted == Abort::context) {
    base::Error cause = ctx.Err().value_or(base::NewError("context canceled"));
    if (x.begun()) return base::Fail(cause);
    return base::Fail(
        base::WrapAs(fmt::format("Get {}: {}", base::Quote(request.url), cause.Message()), cause));
  }
  if (x.aborted == Abort::stalled) return base::Fail(stalledError(request.stall));
  if (x.aborted == Abort::headerTimeout)
    return base::Fail(base::Errorf("Get {}: timeout awaiting response headers", base::Quote(request.url)));
  if (!finished)
    return base::Fail(transportFailure(request.url, CURLE_FAILED_INIT, "transfer did not complete"));
  // libcurl refuses a header line beyond its limit as if memory had run out.
  if (result == CURLE_OUT_OF_MEMORY && !x.headersComplete())
    return base::Fail(base::WithDetail(
        fmt::format("Get {}: response header too large", base::Quote(request.url)), TransportError(result)));
  if (target.secure && result == CURLE_UNSUPPORTED_PROTOCOL && x.phase == Phase::redirected)
    return base::Fail(base::AsPermanent(
        base::Errorf("Get {}: redirect from https to http refused", base::Quote(request.url))));
  return base::Fail(transportFailure(request.url, result, ending.errbuf.c_str()));
}

}  // namespace

base::Result<Response> HTTPClient::Do(const base::Context& ctx, const Request& request, BodySink& sink,
                                      Clock& clock) {
  auto slotResult = takeSlot();
  if (!slotResult) return base::Fail(base::AsPermanent(slotResult.error()));
  std::unique_ptr<CurlSlot> slot = std::move(*slotResult);
  CURL* easy = slot->easy;
  curl_easy_reset(easy);

  const Target target = targetOf(request.url);
  const bool onLoop = shares_ && !target.origin.empty() && shares_->multiplexed(target.origin);
  std::optional<DeferringSink> deferred;
  if (onLoop) deferred.emplace(sink);

  Exchange x(ctx, deferred ? static_cast<BodySink&>(*deferred) : sink, easy, clock, connectTimeout_,
             request.stall);
  const HeaderList headers = headerList(request);
  CURLSH* share = shares_ && !onLoop ? shares_->acquire() : nullptr;
  configure(easy, request, target, onLoop, x, headers.get(), share, connectTimeout_, totalTimeout_);

  std::optional<CURLcode> result;
  if (!x.shouldAbort()) {
    if (onLoop)
      result = shares_->loop.run(easy, &Exchange::loopCheck, &x);
    else
      result = driveOnOwnHandle(*slot, x);
  }
  // An origin that answers over HTTP/2 is served on the loop from now on, where its
  // transfers share one connection.
  long version = 0;
  if (shares_ && !onLoop && !target.origin.empty() &&
      curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
      version == CURL_HTTP_VERSION_2_0)
    shares_->learnMultiplexed(target.origin);
  // Detach the handle before it goes back to the pool, so an idle handle never holds the
  // shared connection cache.
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  if (shares_) shares_->release(share);
  const Ending ending = endingOf(easy, x, result);
  giveBack(std::move(slot));

  return interpret(ctx, request, target, x, ending, deferred ? &*deferred : nullptr);
}

}  // namespace downloader
