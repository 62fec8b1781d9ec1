/*
 * Fetches a small document into memory, going through the endpoints in order until one delivers
 * it. FetchSmallWithMessage orders the endpoints and gives firstSuccessful a callback that runs
 * fetchEndpoint on one of them; the body travels through a MemorySink, which stops the transfer
 * once the limit is passed. Failures to build the request or the client, and an over-long body,
 * are marked permanent; transport and status errors are passed on as they come.
 */
#include <fmt/format.h>

#include "downloader/downloader.h"

namespace downloader {

namespace {

// Keeps the body in memory up to one byte past the limit, which is enough to tell an
// over-long document.
class MemorySink final : public BodySink {
 public:
  explicit MemorySink(int64_t limit) : limit_(limit) {}

  base::Result<void> begin(const Response&) override { return {}; }

  bool write(const char* data, size_t size) override {
    // The body never grows past limit + 1 bytes, so this cannot wrap. With a limit of 10 and 8
    // bytes held, room is 3: a chunk of 5 adds 3, the size becomes 11 and the transfer stops.
    uint64_t room = static_cast<uint64_t>(limit_) + 1 - body_.size();
    size_t take = size < room ? size : static_cast<size_t>(room);
    body_.append(data, take);
    if (static_cast<int64_t>(body_.size()) > limit_) {
      exceeded_ = true;
      return false;
    }
    return true;
  }

  bool exceeded() const { return exceeded_; }
  std::string take() { return std::move(body_); }

 private:
  int64_t limit_;
  std::string body_;
  bool exceeded_ = false;
};

}  // namespace

base::Result<std::string> Client::fetchEndpoint(const base::Context& ctx, const models::Endpoint& endpoint,
                                                int64_t limit) const {
  if (limit <= 0) limit = kDefaultDocumentBytes;
  base::Duration timeout = endpointTimeout(endpoint);

  auto request = newRequest(endpoint.URL);
  if (!request) return base::Fail(base::AsPermanent(request.error()));
  if (auto applied = applyHeaders(*request, endpoint); !applied)
    return base::Fail(base::AsPermanent(applied.error()));
  request->stall = stallLimit(endpoint);
  auto client = httpClient(timeout, timeout);
  if (!client) return base::Fail(base::AsPermanent(client.error()));

  MemorySink sink(limit);
  Response response = TRY((*client)->Do(ctx, *request, sink, *clock_));
  if (!response.ok()) return base::Fail(responseStatusError(response));
  // A sink that stops the transfer still leaves Do() successful, so without this check a cut-off
  // body would be returned as whole.
  if (sink.exceeded()) return base::Fail(base::AsPermanent(base::Errorf("response exceeds {} bytes", limit)));
  return sink.take();
}

base::Result<FetchResult> Client::FetchSmallWithMessage(const base::Context& ctx,
                                                        const std::vector<models::Endpoint>& endpoints,
                                                        int64_t limit, const std::string& message) const {
  const std::string text = message.empty() ? "Подключение к серверам Quellmarch..." : message;
  std::vector<models::Endpoint> ordered = orderEndpoints(endpoints);
  if (ordered.empty()) return base::Fail(base::NewError("no endpoints available"));

  std::string body;
  models::Endpoint served = TRY(firstSuccessful(
      ctx, ordered,
      [&](const models::Endpoint& endpoint) -> base::Result<void> {
        reporter_->Indeterminate(text);
        // Assigned only when the fetch succeeds, so the body returned belongs to the endpoint in
        // served.
        body = TRY(fetchEndpoint(ctx, endpoint, limit));
        return {};
      },
      text));
  return FetchResult{std::move(body), std::move(served)};
}

}  // namespace downloader
