// The digest that names a set of maths files: SHA-256 over the bytes of the
// four game files in loading order, so that
//   cat gameConf.json oddConf.json rtp_100.json rtp_sample_buyfree.json |
//   sha256sum
// in the maths directory gives the same hex text.
#ifndef MOSVEK_SRC_MOSVEK_CONFIG_DIGEST_H_
#define MOSVEK_SRC_MOSVEK_CONFIG_DIGEST_H_

#include <string>
#include <string_view>

#include "lib/utils/status.h"

namespace config {

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// The digest of the four game files under `dir`; fails naming a file that
// cannot be read.
utils::Expected<std::string> MathsDigest(const std::string& dir);

}  // namespace config

#endif  // MOSVEK_SRC_MOSVEK_CONFIG_DIGEST_H_
