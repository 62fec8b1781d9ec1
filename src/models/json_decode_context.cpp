// The type errors of reading, named by record and key path.
#include "models/json_decode_context.h"

#include "base/strings.h"

namespace models::json {

void DecodeContext::typeError(std::string_view raw, std::string_view type) {
  if (error_) return;
  // A number is named with its text, which a document can make as long as it likes.
  const std::string what = base::Printable(raw, 64);
  if (record_.empty() && path_.empty()) {
    error_ = base::Errorf("json: cannot unmarshal {} into Go value of type {}", what, type);
    return;
  }
  error_ = base::Errorf("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what, record_,
                        base::Join(path_, "."), type);
}

DecodeContext::Mark DecodeContext::enter(std::string_view record, std::string_view key) {
  Mark mark{record_, path_.size()};
  record_ = std::string(record);
  path_.emplace_back(key);
  return mark;
}

void DecodeContext::leave(const Mark& mark) {
  record_ = mark.record;
  path_.resize(mark.depth);
}

}  // namespace models::json
