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
//
// The parts live in their own headers, all included here: the parsed value
// (models/json_value.h), the writer (models/json_writer.h), the reading state
// (models/json_decode_context.h) and the member codecs (models/json_codecs.h).
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/json_codecs.h"
#include "models/json_decode_context.h"
#include "models/json_value.h"
#include "models/json_writer.h"
#include "models/records.h"

namespace models::json {

// Key comparison ignoring letter case as the documents' readers do: ASCII letters, and the
// two non-ASCII letters that fold onto ASCII ones (U+017F, U+212A).
std::string foldKey(std::string_view key);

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
  Schema& Add(std::string key, M T::* member, Omit omit = Omit::Never) {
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
    requires Described<E>
  Schema& Embed(E T::* member) {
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
  // The field that reads key (exactly, or else folded), or null.
  const Field* field(std::string_view key) const { return find(key); }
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

// A described record: null keeps it, an object is read key by key onto it, and it is never
// empty (an omit-if-empty record is still written).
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

// An optional described record: null makes it absent, an object is read onto it (an absent
// record starts empty), and absent is empty.
template <class T>
  requires Described<T>
struct Codec<std::optional<T>> {
  static std::string type() { return Codec<T>::type(); }
  static void read(DecodeContext& ctx, const Value& v, std::optional<T>& out) {
    if (v.kind == Value::Kind::Null) {
      out.reset();
      return;
    }
    if (v.kind != Value::Kind::Object) return ctx.typeError(kindName(v), type());
    if (!out) out.emplace();
    Record<T>::schema().readObject(ctx, v, *out);
  }
  static bool empty(const std::optional<T>& t) { return !t.has_value(); }
  static void write(Writer& w, const std::optional<T>& t) {
    if (!t) return w.literal("null");
    Record<T>::schema().writeObject(w, *t);
  }
};

// The records of this component, described in models/json_records.cpp.
#define QM_DESCRIBED_RECORD(T)        \
  template <>                         \
  struct Record<T> {                  \
    static const Schema<T>& schema(); \
  }
QM_DESCRIBED_RECORD(MirrorSettings);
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
