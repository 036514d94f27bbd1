// The server's version and the build it came from ("git describe" of the
// source tree at build time, "unknown" without git).
#ifndef MOSVEK_SRC_MOSVEK_VERSION_H_
#define MOSVEK_SRC_MOSVEK_VERSION_H_

namespace mosvek {

extern const char kVersion[];
extern const char kBuild[];

}  // namespace mosvek

#endif  // MOSVEK_SRC_MOSVEK_VERSION_H_
