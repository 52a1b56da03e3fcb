#include "hostinfo/version.h"

namespace hostinfo {

std::string_view Version() { return HOSTINFO_VERSION; }

int VersionNumber() { return HOSTINFO_VERSION_NUMBER; }

}  // namespace hostinfo
