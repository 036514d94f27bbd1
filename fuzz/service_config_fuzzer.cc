// The YAML service configuration: any text is either refused with an error
// or decoded; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "conf/config.h"
#include "conf/yaml_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const utils::Expected<YAML::Node> root = conf::ParseYamlText(text);
  if (!root.ok()) return 0;
  conf::ORVOConfig config;
  try {
    conf::DecodeConfig(*root, config);
  } catch (const conf::DecodeError&) {
  }
  return 0;
}
