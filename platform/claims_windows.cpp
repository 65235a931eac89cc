// Windows side of claims.hpp.
#include "platform/claims.hpp"

namespace platform {

// Nothing is locked on Windows: the file stays open to others as before.
RepairLock::RepairLock(std::FILE* /*stream*/) {}

// No lease is taken on Windows, so none is broken; a member all the same,
// as on POSIX.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool RepairLock::broken() const {
    return false;
}

InUse in_use_by_another(std::FILE* /*stream*/) {
    return InUse::no;
}

} // namespace platform
