/*
 * Builds session values by filling their private fields as friends, each keeping an unowned
 * pointer to its store.
 */
#include "lib/game/dbo/dbo.h"

namespace dbo {

DboInt newInt(Dbo* d, Key k, int64_t v, bool isGL) {
  DboInt value;
  value.k_ = k;
  value.dbo_ = d;
  value.v_ = v;
  value.isGL_ = isGL;
  return value;
}

DboFloat newFloat(Dbo* d, Key k, double v, bool isGL) {
  DboFloat value;
  value.k_ = k;
  value.dbo_ = d;
  value.v_ = v;  // the default is kept exactly; only writes round
  value.isGL_ = isGL;
  return value;
}

DboString newString(Dbo* d, Key k, std::string_view v, bool isGL) {
  DboString value;
  value.k_ = k;
  value.dbo_ = d;
  // Copies the text, so the caller's view may end after this call.
  value.v_.assign(v);
  value.isGL_ = isGL;
  return value;
}

}  // namespace dbo
