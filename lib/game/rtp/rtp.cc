#include "lib/game/rtp/rtp.h"

namespace rtp {

double GetRtp(const logic::Slot& slot) {
  const double r = slot.Rtp.Get();
  return (r > 0.9 && r <= 1) ? r : defaultRtp;  // NaN fails both tests
}

}  // namespace rtp
