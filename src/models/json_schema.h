// The one description of every record's JSON form. A record type T gets a Schema<T> (by
// specializing Record<T>): the ordered list of its keys, each bound to a member and marked
// omit-if-empty or not. Reading and writing are both driven from that list, so a new key is
// one line. Other components describe their own records the same way (and may embed a
// described record, whose keys then stand at the top level of the outer object).
//
// Reading follows these rules:
//  - unknown keys are ignored; a key matches its field exactly or, failing that, ignoring
//    letter case; keys are taken in document order and a later occurrence wins;
//  - a value of the wrong JSON type, a fraction, an exponent form or an out-of-range number
//    for an integer field is an error (the first one in document order is reported; the
//    rest of the text is still read);
//  - null leaves a text, number or object field unchanged and makes a list, map or optional
//    boolean absent;
//  - reading is an overlay: absent keys keep the held value, a map gains the text's entries
//    beside the held ones, a list takes the text's length and element i is read onto held
//    element i (new elements start empty).
//
// Writing gives two-space indentation without a final newline, keys in schema order, and
// leaves out omit-if-empty keys whose value is empty, zero, false or absent (nested records
// are never left out).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "models/records.h"

namespace models::json {

// A parsed JSON value. Object members stay in document order, duplicates included.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's content, or a number exactly as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
};

// Exactly one JSON value, followed by nothing but white space. Bytes that are not valid
// UTF-8 read as U+FFFD. Nesting deeper than 10000 levels is refused.
base::Result<Value> Parse(std::string_view text);

// The name a type error gives the value: "string", "number", "bool", "array", "object".
std::string_view kindName(const Value& v);

// Key comparison ignoring letter case as the documents' readers do: ASCII letters, and the
// two non-ASCII letters that fold onto ASCII ones (U+017F, U+212A).
std::string foldKey(std::string_view key);

// Tracks where reading is (record name and key path) and keeps the first type error.
class DecodeContext {
 public:
  // Records "json: cannot unmarshal <what> into Go struct field <Record>.<path> of type
  // <type>" (or "... into Go value of type <type>" at the top) unless an error is held.
  void typeError(std::string_view what, std::string_view type);

  struct Mark {
    std::string record;
    size_t depth;
  };
  Mark enter(std::string_view record, std::string_view key);
  void leave(const Mark& mark);

  const std::optional<base::Error>& error() const { return error_; }

 private:
  std::string record_;
  std::vector<std::string> path_;
  std::optional<base::Error> error_;
};

// Builds the indented text.
class Writer {
 public:
  void beginObject();
  void key(std::string_view k);
  void endObject();
  void beginArray();
  void element();
  void endArray();
  void string(std::string_view s);
  void literal(std::string_view text);  // numbers, true, false, null
  std::string take() && { return std::move(out_); }

 private:
  void newline();
  std::string out_;
  std::vector<bool> open_;  // per open container: something written yet
};

// A JSON string literal with the writer's escapes (<, >, & as \u003c, \u003e, \u0026;
// U+2028, U+2029 escaped; invalid UTF-8 as \ufffd).
std::string quoteString(std::string_view s);

enum class Omit { Never, IfEmpty };

template <class T>
class Schema;

// Specialize with `static const Schema<T>& schema();` to describe a record.
template <class T>
struct Record {};

template <class T>
concept Described = requires {
  { Record<T>::schema() } -> std::same_as<const Schema<T>&>;
};

// How one member type is read, written and tested for emptiness.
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

// The integer a number text denotes when it is written as a plain integer in int64 range.
std::optional<int64_t> parseInteger(std::string_view text);

template <class I>
requires(std::same_as<I, int32_t> || std::same_as<I, int64_t>) struct Codec<I> {
  static std::string type() { return sizeof(I) == 4 ? "int32" : "int64"; }
  static void read(DecodeContext& ctx, const Value& v, I& out) {
    if (v.kind == Value::Kind::Null) return;
    if (v.kind != Value::Kind::Number) return ctx.typeError(kindName(v), type());
    std::optional<int64_t> n = parseInteger(v.text);
    if (!n || *n < std::numeric_limits<I>::min() || *n > std::numeric_limits<I>::max())
      return ctx.typeError("number " + v.text, type());
    out = static_cast<I>(*n);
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

template <class T>
class Schema {
 public:
  struct Field {
    std::string key;
    std::string folded;
    Omit omit;
    std::function<void(DecodeContext&, const Value&, T&)> read;
    std::function<bool(const T&)> empty;
    std::function<void(Writer&, const T&)> write;
  };

  // name: the record's name in error messages ("Manifest"); type: its full type name
  // ("models.Manifest").
  Schema(std::string name, std::string type) : name_(std::move(name)), type_(std::move(type)) {}

  template <class M>
  Schema& Add(std::string key, M T::*member, Omit omit = Omit::Never) {
    std::string folded = foldKey(key);
    fields_.push_back(
        Field{std::move(key), std::move(folded), omit,
              [member](DecodeContext& ctx, const Value& v, T& t) { Codec<M>::read(ctx, v, t.*member); },
              [member](const T& t) { return Codec<M>::empty(t.*member); },
              [member](Writer& w, const T& t) { Codec<M>::write(w, t.*member); }});
    return *this;
  }

  // The keys of a described member record, at this record's level.
  template <class E>
  requires Described<E> Schema& Embed(E T::*member) {
    for (const auto& f : Record<E>::schema().fields()) {
      fields_.push_back(Field{
          f.key, f.folded, f.omit,
          [member, read = f.read](DecodeContext& ctx, const Value& v, T& t) { read(ctx, v, t.*member); },
          [member, empty = f.empty](const T& t) { return empty(t.*member); },
          [member, write = f.write](Writer& w, const T& t) { write(w, t.*member); }});
    }
    return *this;
  }

  const std::vector<Field>& fields() const { return fields_; }
  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }

  // Reads the members of an object onto t.
  void readObject(DecodeContext& ctx, const Value& object, T& t) const {
    for (const auto& [key, value] : object.members) {
      const Field* f = find(key);
      if (f == nullptr) continue;
      DecodeContext::Mark mark = ctx.enter(name_, f->key);
      f->read(ctx, value, t);
      ctx.leave(mark);
    }
  }

  void writeObject(Writer& w, const T& t) const {
    w.beginObject();
    for (const Field& f : fields_) {
      if (f.omit == Omit::IfEmpty && f.empty(t)) continue;
      w.key(f.key);
      f.write(w, t);
    }
    w.endObject();
  }

 private:
  const Field* find(std::string_view key) const {
    for (const Field& f : fields_)
      if (f.key == key) return &f;
    std::string folded = foldKey(key);
    for (const Field& f : fields_)
      if (f.folded == folded) return &f;
    return nullptr;
  }

  std::string name_;
  std::string type_;
  std::vector<Field> fields_;
};

template <class T>
requires Described<T>
struct Codec<T> {
  static std::string type() { return Record<T>::schema().type(); }
  static void read(DecodeContext& ctx, const Value& v, T& out) {
    if (v.kind == Value::Kind::Null) return;
    if (v.kind != Value::Kind::Object) return ctx.typeError(kindName(v), type());
    Record<T>::schema().readObject(ctx, v, out);
  }
  static bool empty(const T&) { return false; }
  static void write(Writer& w, const T& t) { Record<T>::schema().writeObject(w, t); }
};

// The records of this component.
#define QM_DESCRIBED_RECORD(T)        \
  template <>                         \
  struct Record<T> {                  \
    static const Schema<T>& schema(); \
  }
QM_DESCRIBED_RECORD(Endpoint);
QM_DESCRIBED_RECORD(BaseEndpoint);
QM_DESCRIBED_RECORD(FileSpec);
QM_DESCRIBED_RECORD(RuntimeSpec);
QM_DESCRIBED_RECORD(LaunchSpec);
QM_DESCRIBED_RECORD(Manifest);
QM_DESCRIBED_RECORD(RuntimeTreeFile);
QM_DESCRIBED_RECORD(RuntimeTreeManifest);
QM_DESCRIBED_RECORD(InstalledState);
#undef QM_DESCRIBED_RECORD

}  // namespace models::json
