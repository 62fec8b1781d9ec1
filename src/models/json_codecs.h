// How each member type of a record is read from a Value, written, and tested for
// emptiness: texts, integers, booleans, optional booleans, text maps and lists. Described
// records get theirs from models/json_schema.h.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/decimal.h"
#include "models/json_decode_context.h"
#include "models/json_value.h"
#include "models/json_writer.h"
#include "models/records.h"

namespace models::json {

// Codec<M>: static type() (the type name in errors), read(ctx, value, out) (an overlay
// onto out; a type error goes to ctx and leaves out as it was), empty(m) and write(w, m).
template <class M>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string type() { return "string"; }
  static void read(DecodeContext& ctx, const Value& v, std::string& out) {
    if (v.kind == Value::Kind::Null) return;
    if (v.kind != Value::Kind::String) return ctx.typeError(kindName(v), type());
    out = v.text;
  }
  static bool empty(const std::string& s) { return s.empty(); }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// The integer a number text denotes when it is written as a plain integer ("-12") within
// the range of I; nothing for fractions, exponents, a sign other than a leading "-",
// surrounding space or an out-of-range value.
template <std::integral I>
std::optional<I> parseInteger(std::string_view text) {
  return base::ParseDecimal<I>(text);
}

template <class I>
  requires(std::same_as<I, int32_t> || std::same_as<I, int64_t>)
struct Codec<I> {
  static std::string type() { return sizeof(I) == 4 ? "int32" : "int64"; }
  static void read(DecodeContext& ctx, const Value& v, I& out) {
    if (v.kind == Value::Kind::Null) return;
    if (v.kind != Value::Kind::Number) return ctx.typeError(kindName(v), type());
    std::optional<I> n = parseInteger<I>(v.text);
    if (!n) return ctx.typeError("number " + v.text, type());
    out = *n;
  }
  static bool empty(I v) { return v == 0; }
  static void write(Writer& w, I v) { w.literal(std::to_string(v)); }
};

template <>
struct Codec<bool> {
  static std::string type() { return "bool"; }
  static void read(DecodeContext& ctx, const Value& v, bool& out) {
    if (v.kind == Value::Kind::Null) return;
    if (v.kind != Value::Kind::Bool) return ctx.typeError(kindName(v), type());
    out = v.boolean;
  }
  static bool empty(bool b) { return !b; }
  static void write(Writer& w, bool b) { w.literal(b ? "true" : "false"); }
};

// Null makes the value absent.
template <>
struct Codec<std::optional<bool>> {
  static std::string type() { return "bool"; }
  static void read(DecodeContext& ctx, const Value& v, std::optional<bool>& out) {
    if (v.kind == Value::Kind::Null) {
      out.reset();
      return;
    }
    if (v.kind != Value::Kind::Bool) return ctx.typeError(kindName(v), type());
    out = v.boolean;
  }
  static bool empty(const std::optional<bool>& b) { return !b.has_value(); }
  static void write(Writer& w, const std::optional<bool>& b) {
    w.literal(!b ? "null" : (*b ? "true" : "false"));
  }
};

// An integer that may be absent, so that a 0 given is told from no value. Null makes it
// absent.
template <class I>
  requires(std::same_as<I, int32_t> || std::same_as<I, int64_t>)
struct Codec<std::optional<I>> {
  static std::string type() { return Codec<I>::type(); }
  static void read(DecodeContext& ctx, const Value& v, std::optional<I>& out) {
    if (v.kind == Value::Kind::Null) {
      out.reset();
      return;
    }
    if (v.kind != Value::Kind::Number) return ctx.typeError(kindName(v), type());
    std::optional<I> n = parseInteger<I>(v.text);
    if (!n) return ctx.typeError("number " + v.text, type());
    out = *n;
  }
  static bool empty(const std::optional<I>& v) { return !v.has_value(); }
  static void write(Writer& w, const std::optional<I>& v) {
    if (!v) return w.literal("null");
    Codec<I>::write(w, *v);
  }
};

// Null makes the map absent; an object adds its entries beside the held ones.
template <>
struct Codec<StringMap> {
  static std::string type() { return "map[string]string"; }
  static void read(DecodeContext& ctx, const Value& v, StringMap& out) {
    if (v.kind == Value::Kind::Null) {
      out.clear();
      out.present = false;
      return;
    }
    if (v.kind != Value::Kind::Object) return ctx.typeError(kindName(v), type());
    out.present = true;
    for (const auto& [key, value] : v.members) {
      std::string element;
      Codec<std::string>::read(ctx, value, element);
      out[key] = std::move(element);
    }
  }
  static bool empty(const StringMap& m) { return m.empty(); }
  static void write(Writer& w, const StringMap& m) {
    if (m.IsNull()) return w.literal("null");
    w.beginObject();
    for (const auto& [key, value] : m) {  // std::map: ascending byte order
      w.key(key);
      w.string(value);
    }
    w.endObject();
  }
};

// Null makes the list absent; an array sets the length and reads element i onto held
// element i.
template <class E>
struct Codec<List<E>> {
  static std::string type() { return "[]" + Codec<E>::type(); }
  static void read(DecodeContext& ctx, const Value& v, List<E>& out) {
    if (v.kind == Value::Kind::Null) {
      out.clear();
      out.present = false;
      return;
    }
    if (v.kind != Value::Kind::Array) return ctx.typeError(kindName(v), type());
    out.resize(v.items.size());
    for (size_t i = 0; i < v.items.size(); ++i) Codec<E>::read(ctx, v.items[i], out[i]);
    out.present = true;
  }
  static bool empty(const List<E>& l) { return l.empty(); }
  static void write(Writer& w, const List<E>& l) {
    if (l.IsNull()) return w.literal("null");
    w.beginArray();
    for (const E& e : l) {
      w.element();
      Codec<E>::write(w, e);
    }
    w.endArray();
  }
};

}  // namespace models::json
