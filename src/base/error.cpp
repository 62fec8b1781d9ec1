/*
 * Builds and classifies errors. An Error holds a shared, constant node with a message, its causes
 * and an optional typed detail; the builders here fill such nodes, and Is and IsPermanent look for
 * details.
 */
#include "base/error.h"

#include <cstring>

namespace base {

namespace {

// The text strerror gives ("No such file or directory", "Unknown error 999"). strerror may
// share one buffer between threads; the GNU strerror_r gives the same text without. (The
// XSI strerror_r returns an int and would not compile here.)
std::string describeErrno(int code) {
  // GNU strerror_r may return a fixed string and leave buf untouched, so the returned pointer is
  // what counts.
  char buf[256];
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text;
}

}  // namespace

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, nullptr})) {}

Error::Error(std::string message, std::vector<Error> causes, std::shared_ptr<const base::Detail> detail)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(causes), std::move(detail)})) {}

Error NewError(std::string message) { return Error(std::move(message)); }

Error Wrap(std::string_view context, const Error& cause) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.Message().size());
  msg.append(context).append(": ").append(cause.Message());
  return Error(std::move(msg), {cause});
}

Error WrapAs(std::string message, const Error& cause) { return Error(std::move(message), {cause}); }

// Puts one message on each line and keeps the errors as causes; an empty list gives an empty
// message.
Error Join(std::vector<Error> errors) {
  std::string msg;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) msg += '\n';
    msg += errors[i].Message();
  }
  return Error(std::move(msg), std::move(errors));
}

// Code ENOENT with "open" and "a.txt" gives "open a.txt: No such file or directory". Without a
// path the space after op is dropped, and without both only the system's text remains.
Error FromErrno(int code, std::string_view op, std::string_view path) {
  std::string msg;
  if (!op.empty()) msg.append(op).append(" ");
  if (!path.empty()) msg.append(path);
  if (!msg.empty()) {
    if (msg.back() == ' ') msg.pop_back();
    msg += ": ";
  }
  msg += describeErrno(code);
  return WithDetail(std::move(msg), Errno(code));
}

Error FromErrorCode(const std::error_code& ec, std::string_view op, std::string_view path) {
  // On POSIX both categories carry errno values, so the result gets an Errno detail that Is can
  // match. Other categories keep only their text.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return FromErrno(ec.value(), op, path);
  std::string msg;
  if (!op.empty()) msg.append(op).append(" ");
  if (!path.empty()) msg.append(path).append(": ");
  return Error(msg + ec.message());
}

bool Is(const Error& err, std::errc kind) {
  return err.Any([&](const Error& e) {
    // A node without a detail yields null here and simply does not match.
    auto* d = dynamic_cast<const Errno*>(e.Detail());
    return d && d->code == static_cast<int>(kind);
  });
}

Error AsPermanent(const Error& err) { return WithDetail(err.Message(), Permanent{}, {err}); }

bool IsPermanent(const Error& err) { return Find<Permanent>(err) != nullptr; }

}  // namespace base
