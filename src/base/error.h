// Errors are values: an immutable, cheaply copied node with a message, optional causes
// (one for a wrap, several for a join) and an optional typed detail. Kind tests walk the
// whole chain through wraps and joins.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace base {

// Base of the typed details an error may carry. Derive a struct per kind.
struct Detail {
  virtual ~Detail() = default;
};

class Error {
 public:
  explicit Error(std::string message);
  Error(std::string message, std::vector<Error> causes, std::shared_ptr<const base::Detail> detail = nullptr);

  const std::string& Message() const { return node_->message; }
  const std::vector<Error>& Causes() const { return node_->causes; }
  const base::Detail* Detail() const { return node_->detail.get(); }

  // Calls pred on this node and every node below it, depth first, until pred returns true.
  template <class Pred>
  bool Any(Pred&& pred) const {
    if (pred(*this)) return true;
    for (const Error& c : node_->causes)
      if (c.Any(pred)) return true;
    return false;
  }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const base::Detail> detail;
  };
  std::shared_ptr<const Node> node_;
};

// A plain error with the given message.
Error NewError(std::string message);

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// "context: <cause>", the cause kept for kind tests.
Error Wrap(std::string_view context, const Error& cause);

// An error whose whole message is given (for templates with the cause inside the text,
// such as "unsafe zip path %q: %w"); the cause stays attached for kind tests.
Error WrapAs(std::string message, const Error& cause);

// All members kept for kind tests; the message is theirs, one per line.
Error Join(std::vector<Error> errors);

// An error carrying a typed detail, optionally over causes.
template <class D>
Error WithDetail(std::string message, D detail, std::vector<Error> causes = {}) {
  return Error(std::move(message), std::move(causes), std::make_shared<const D>(std::move(detail)));
}

// The first detail of type D anywhere in the chain, or null.
template <class D>
const D* Find(const Error& err) {
  const D* found = nullptr;
  err.Any([&](const Error& e) {
    found = dynamic_cast<const D*>(e.Detail());
    return found != nullptr;
  });
  return found;
}

// An operating-system failure: errno value, and the operation and path it concerned.
struct Errno : Detail {
  int code = 0;
  explicit Errno(int c) : code(c) {}
};

// "op path: strerror(code)"; op and path may be empty.
Error FromErrno(int code, std::string_view op = {}, std::string_view path = {});
Error FromErrorCode(const std::error_code& ec, std::string_view op = {}, std::string_view path = {});

// True when the chain holds an errno of the given kind.
bool Is(const Error& err, std::errc kind);

// Marks a failure as not worth retrying; the message is the wrapped error's message.
struct Permanent : Detail {};
Error AsPermanent(const Error& err);
bool IsPermanent(const Error& err);

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
