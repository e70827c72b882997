#pragma once
// Icons of users and user groups (greyed when inactive) and of SIDs that name nobody.
#include <QIcon>

namespace tarvox {

enum class TPrincipalKind { User, Group, Unknown };
QIcon PrincipalIcon(TPrincipalKind AKind, bool AActive = true);

}  // namespace tarvox
