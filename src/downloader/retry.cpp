/*
 * Repeats failed attempts on one endpoint, then moves on to the next. firstSuccessful walks the
 * endpoints in the given order and runs withRetries on each, which pauses between attempts for the
 * time retryDelay computes. Errors are collected and not overwritten, so the final failure carries
 * those of each attempt. A server's Retry-After travels inside the error from responseStatusError
 * to retryDelay.
 */
#include <fmt/format.h>

#include "downloader/downloader.h"

namespace downloader {

using namespace std::chrono_literals;

base::Result<void> Client::withRetries(const base::Context& ctx,
                                       const std::function<base::Result<void>()>& attempt,
                                       const std::function<void(int, int)>& notice) const {
  const int n = options_.maxAttempts;
  std::vector<base::Error> failures;
  for (int i = 1; i <= n; ++i) {
    if (auto ended = ctx.Err()) {
      failures.push_back(*ended);
      return base::Fail(base::Join(std::move(failures)));
    }
    auto result = attempt();
    if (result) return {};
    const base::Error& err = result.error();
    failures.push_back(base::Wrap(fmt::format("attempt {}/{}", i, n), err));
    // Leaves before the notice and the pause, since no further attempt follows.
    if (i == n || !isRetryable(err)) break;
    // Called before the pause with the number of the coming attempt, so the user sees the message
    // while waiting.
    if (notice) notice(i + 1, n);
    if (auto waited = waitForRetry(ctx, retryDelay(i, err), *clock_); !waited) {
      failures.push_back(waited.error());
      return base::Fail(base::Join(std::move(failures)));
    }
  }
  return base::Fail(base::Join(std::move(failures)));
}

base::Result<models::Endpoint> Client::firstSuccessful(
    const base::Context& ctx, const std::vector<models::Endpoint>& ordered,
    const std::function<base::Result<void>(const models::Endpoint&)>& attempt,
    const std::string& retryText) const {
  std::vector<base::Error> failures;
  std::optional<base::Error> lastError;
  models::Endpoint last;
  for (const auto& endpoint : ordered) {
    auto result = withRetries(
        ctx, [&] { return attempt(endpoint); },
        [&](int next, int attempts) { reporter_->Indeterminate(retryMessage(retryText, next, attempts)); });
    if (result) {
      markEndpointSuccess(endpoint);
      return endpoint;
    }
    markEndpointFailure(endpoint);
    failures.push_back(base::Wrap(endpoint.ID, result.error()));
    last = endpoint;
    lastError = result.error();
  }
  return base::Fail(
      AllEndpointsFailed(std::move(last), std::move(lastError), base::Join(std::move(failures))));
}

base::Duration Client::retryDelay(int attempt, const base::Error& err) const {
  base::Duration max = options_.retryMaxDelay;
  base::Duration delay = options_.retryBaseDelay;
  // Doubles per failed attempt up to max: with a base of 1 s and a max of 10 s, attempt 5 waits 10
  // s (1, 2, 4, 8, 10). Comparing with max / 2 first means the doubling cannot overflow.
  for (int i = 1; i < attempt && delay < max; ++i) delay = delay > max / 2 ? max : delay * 2;
  // Retry-After can only lengthen the delay, and max still caps it: 60 s asked with a max of 10 s
  // waits 10 s.
  if (auto* status = base::Find<HttpStatusError>(err); status && status->retryAfter > delay)
    delay = status->retryAfter;
  return delay > max ? max : delay;
}

base::Result<void> waitForRetry(const base::Context& ctx, base::Duration d, Clock& clock) {
  if (d <= base::Duration::zero()) return {};
  if (clock.waitFor(ctx, d)) return base::Fail(ctx.Err().value_or(base::NewError("context canceled")));
  return {};
}

base::Error responseStatusError(const Response& response) {
  // Retry-After may be a calendar date, which only wall-clock time can turn into a delay; a steady
  // clock could not.
  return newHTTPStatusError(
      response.statusCode, parseRetryAfter(response.header("Retry-After"), std::chrono::system_clock::now()));
}

}  // namespace downloader
