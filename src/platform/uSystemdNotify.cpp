/*
 * Passes a state text to sd_notify when built with libsystemd; otherwise it returns false.
 */
#include "uSystemdNotify.h"

#ifdef TARVOX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace tarvox {

bool NotifyServiceManager(const std::string& AState) {
#ifdef TARVOX_HAVE_SYSTEMD
  return sd_notify(0, AState.c_str()) > 0;
#else
  (void)AState;
  return false;
#endif
}

}  // namespace tarvox
