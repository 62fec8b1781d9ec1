// Update documents, configuration files and the records kept on disk, decoded from any bytes.
// Property: whatever decodes, once written, decodes again to the same record; the written
// forms of the two are compared, so every field that the form carries takes part. A runtime
// tree listing read file by file gives what reading it whole gives, error or record.
#include "config/documents.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "models/json.h"
#include "property.h"

namespace {

// A whole update document: decoded onto the defaults, normalized and validated.
void checkConfigDocument(std::string_view input) {
  auto first = config::DecodeConfigDocument(input);
  if (!first) return;
  const std::string written = config::EncodeConfig(*first);
  auto second = config::DecodeConfigDocument(written);
  FUZZ_CHECK(second.has_value(), "a decoded document no longer decodes once written: {}\nwritten: {}",
             second ? "" : second.error().Message(), fuzz::Show(written));
  const std::string rewritten = config::EncodeConfig(*second);
  FUZZ_CHECK(rewritten == written, "the document changed through writing and reading\nfirst:  {}\nsecond: {}",
             fuzz::Show(written), fuzz::Show(rewritten));
}

// A configuration read onto an empty record, as an overlay.
void checkConfigOnto(std::string_view input) {
  config::Config first;
  if (!config::DecodeConfigOnto(input, first)) return;
  const std::string written = config::EncodeConfig(first);
  config::Config second;
  auto decoded = config::DecodeConfigOnto(written, second);
  FUZZ_CHECK(decoded.has_value(), "a decoded configuration no longer decodes once written: {}\nwritten: {}",
             decoded ? "" : decoded.error().Message(), fuzz::Show(written));
  const std::string rewritten = config::EncodeConfig(second);
  FUZZ_CHECK(rewritten == written,
             "the configuration changed through writing and reading\nfirst:  {}\nsecond: {}",
             fuzz::Show(written), fuzz::Show(rewritten));
}

template <class Record>
void checkRecord(std::string_view input, std::string_view name) {
  auto first = models::Decode<Record>(input);
  if (!first) return;
  const std::string written = models::Encode(*first);
  auto second = models::Decode<Record>(written);
  FUZZ_CHECK(second.has_value(), "a decoded {} no longer decodes once written: {}\nwritten: {}", name,
             second ? "" : second.error().Message(), fuzz::Show(written));
  const std::string rewritten = models::Encode(*second);
  FUZZ_CHECK(rewritten == written, "the {} changed through writing and reading\nfirst:  {}\nsecond: {}", name,
             fuzz::Show(written), fuzz::Show(rewritten));
}

// The listing read with its files streamed against the listing read whole.
void checkStreamedListing(std::string_view input) {
  auto whole = models::Decode<models::RuntimeTreeManifest>(input);
  auto streamed = models::DecodeStreamingList(input, "files", &models::RuntimeTreeManifest::Files);
  FUZZ_CHECK(whole.has_value() == streamed.has_value(), "streamed listing: {} where the whole read gives {}",
             streamed ? "a record" : streamed.error().Message(),
             whole ? "a record" : whole.error().Message());
  if (!whole) {
    FUZZ_CHECK(whole.error().Message() == streamed.error().Message(), "streamed listing error {} is not {}",
               fuzz::Show(streamed.error().Message()), fuzz::Show(whole.error().Message()));
    return;
  }
  FUZZ_CHECK(models::Encode(*whole) == models::Encode(*streamed),
             "streamed listing differs\nwhole:    {}\nstreamed: {}", fuzz::Show(models::Encode(*whole)),
             fuzz::Show(models::Encode(*streamed)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkConfigDocument(input);
  checkConfigOnto(input);
  checkRecord<models::RuntimeTreeManifest>(input, "runtime tree manifest");
  checkStreamedListing(input);
  checkRecord<models::InstalledState>(input, "installed state");
  return 0;
}
