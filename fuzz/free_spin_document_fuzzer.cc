// The free-spin document reader, on text as it could sit in a session. A
// document that reads must write back to text that reads to the same
// document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/MOSVEK/json/documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::CustomData doc;
  if (!json::UnmarshalJSON(text, &doc).ok()) return 0;
  std::string once;
  if (!json::MarshalJSON(doc, &once))
    return 0;  // e.g. a number JSON cannot carry
  json::CustomData again;
  if (!json::UnmarshalJSON(once, &again).ok()) std::abort();
  std::string twice;
  if (!json::MarshalJSON(again, &twice) || twice != once) std::abort();
  return 0;
}
