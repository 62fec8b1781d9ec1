// Key matching of the record schemas.
#include "models/json_schema.h"

#include "base/strings.h"

namespace models::json {

std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
      ++i;
      continue;
    }
    base::Rune r = base::DecodeRune(key, i);
    if (r.code == 0x017F) {  // LATIN SMALL LETTER LONG S
      out += 'S';
    } else if (r.code == 0x212A) {  // KELVIN SIGN
      out += 'K';
    } else {
      out.append(key.substr(i, r.size));  // never equal to an ASCII key
    }
    i += r.size;
  }
  return out;
}

}  // namespace models::json
