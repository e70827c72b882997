// Kept apart from the other helpers: the load tools' wire header and the relay peers' header each
// declare their own message record, so one file cannot include both.
#include <cstdint>
#include <string>

#include "LoadLinks.h"

namespace tarvox::testing {

// Declared in ConfigTestSupport.h.
bool WaitHostOnline(std::uint16_t APort, const std::string& AHostId);

bool WaitHostOnline(std::uint16_t APort, const std::string& AHostId) {
  return peers::LoadWaitOnline(APort, {AHostId}, 10000);
}

}  // namespace tarvox::testing
