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

// Reads text onto an empty record as Decode does, but for its list member `list` under key:
// the list's elements are read one by one as the text is parsed, so that a long list never
// stands in memory twice (as parsed text and as records). A text that names the list more
// than once, or has type errors both in and out of the list, is read again by Decode, which
// tells which comes first.
template <class T, class E>
  requires json::Described<T>
base::Result<T> DecodeStreamingList(std::string_view text, const std::string& key, List<E> T::* list) {
  const auto& schema = json::Record<T>::schema();
  auto isList = [&](std::string_view k) {
    const auto* f = schema.field(k);
    return f != nullptr && f->key == key;
  };
  List<E> items;
  bool streamed = false;
  json::DecodeContext itemCtx;
  json::ItemStream stream{
      .streamed = isList,
      .take =
          [&](std::string_view, json::Value&& item) {
            streamed = true;
            json::DecodeContext::Mark mark = itemCtx.enter(schema.name(), key);
            json::Codec<E>::read(itemCtx, item, items.emplace_back());
            itemCtx.leave(mark);
          },
  };
  json::Value root = TRY(json::Parse(text, stream));
  int named = 0;
  if (root.kind == json::Value::Kind::Object)
    for (const auto& member : root.members) named += isList(member.key) ? 1 : 0;
  if (named > 1) return Decode<T>(text);

  T record{};
  json::DecodeContext ctx;
  json::Codec<T>::read(ctx, root, record);
  if (ctx.error() && itemCtx.error()) return Decode<T>(text);
  if (itemCtx.error()) return base::Fail(*itemCtx.error());
  if (ctx.error()) return base::Fail(*ctx.error());
  if (streamed || (record.*list).present) {
    items.present = true;
    record.*list = std::move(items);
  }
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
