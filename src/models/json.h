// Reading and writing the records' JSON texts. The rules are those of models/json_schema.h;
// any record described there (or by another component) can be used here.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "models/json_schema.h"
#include "models/records.h"

namespace models {

// Reads text onto the values record already holds (overlay reading). Errors: a syntax error
// of the text, or the first type error ("json: cannot unmarshal string into Go struct field
// Manifest.sequence of type int64"); after a type error record may be partly changed.
template <class T>
  requires json::Described<T>
base::Result<void> DecodeOnto(std::string_view text, T& record) {
  json::Value value = TRY(json::Parse(text));
  json::DecodeContext ctx;
  json::Codec<T>::read(ctx, value, record);
  if (ctx.error()) return base::Fail(*ctx.error());
  return {};
}

// Reads text onto an empty record.
template <class T>
  requires json::Described<T>
base::Result<T> Decode(std::string_view text) {
  T record{};
  TRY(DecodeOnto(text, record));
  return record;
}

// The written form: two-space indentation, no final newline.
template <class T>
  requires json::Described<T>
std::string Encode(const T& record) {
  json::Writer w;
  json::Codec<T>::write(w, record);
  return std::move(w).take();
}

}  // namespace models
