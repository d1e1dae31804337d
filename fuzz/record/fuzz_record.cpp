// Decodes arbitrary bytes as a stored sign-in record. A text that decodes
// must give a record within the rules, and that record written out again must
// decode to itself.
#include <shared-signin/record.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = shared_signin::decode_record(text);
  if (!record) return 0;
  if (record->v() != 1 || !shared_signin::make_record(record->user_id(), record->refresh_token())) {
    std::abort();  // a decoded record broke the record's rules
  }
  const auto again = shared_signin::decode_record(shared_signin::record_json(*record));
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
