#include "base/error.h"

#include <cstring>

namespace base {

Error::Error(std::string message) : node_(std::make_shared<const Node>(Node{std::move(message), {}, nullptr})) {}

Error::Error(std::string message, std::vector<Error> causes, std::shared_ptr<const Detail> detail)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(causes), std::move(detail)})) {}

Error error(std::string message) { return Error(std::move(message)); }

Error wrap(std::string_view context, const Error& cause) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.message().size());
  msg.append(context).append(": ").append(cause.message());
  return Error(std::move(msg), {cause});
}

Error wrap_as(std::string message, const Error& cause) { return Error(std::move(message), {cause}); }

Error join(std::vector<Error> errors) {
  std::string msg;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) msg += '\n';
    msg += errors[i].message();
  }
  return Error(std::move(msg), std::move(errors));
}

Error from_errno(int code, std::string_view op, std::string_view path) {
  std::string msg;
  if (!op.empty()) msg.append(op).append(" ");
  if (!path.empty()) msg.append(path);
  if (!msg.empty()) {
    if (msg.back() == ' ') msg.pop_back();
    msg += ": ";
  }
  msg += std::strerror(code);
  return with_detail(std::move(msg), Errno(code));
}

Error from_error_code(const std::error_code& ec, std::string_view op, std::string_view path) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return from_errno(ec.value(), op, path);
  std::string msg;
  if (!op.empty()) msg.append(op).append(" ");
  if (!path.empty()) msg.append(path).append(": ");
  return Error(msg + ec.message());
}

bool is(const Error& err, std::errc kind) {
  return err.any([&](const Error& e) {
    auto* d = dynamic_cast<const Errno*>(e.detail());
    return d && d->code == static_cast<int>(kind);
  });
}

Error permanent(const Error& err) { return with_detail(err.message(), Permanent{}, {err}); }

bool is_permanent(const Error& err) { return find<Permanent>(err) != nullptr; }

}  // namespace base
