// Where reading a record is, and the first type error it met.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace models::json {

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
  // Steps into key of record; leave(mark) steps back out.
  Mark enter(std::string_view record, std::string_view key);
  void leave(const Mark& mark);

  const std::optional<base::Error>& error() const { return error_; }

 private:
  std::string record_;
  std::vector<std::string> path_;
  std::optional<base::Error> error_;
};

}  // namespace models::json
