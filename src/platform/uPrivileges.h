#pragma once
// Privileges of the process. Linux has no per-token switch: a capability is either in the
// effective set or not, so enabling only reports whether the process holds what the name stands
// for. "SeDebugPrivilege" (ending processes of other accounts) stands for CAP_KILL.
#include <string_view>

namespace tarvox {

// True when the process holds the privilege AName (AEnable true) or when disabling was asked
// (nothing to give up). Unknown names give false.
bool EnablePrivilege(std::string_view AName, bool AEnable);

}  // namespace tarvox
