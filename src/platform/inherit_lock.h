#pragma once

// Held by every start of a child process in this program from the moment the child's handles are
// made inheritable until the parent has closed its copies of them, so a child started at the same
// time by another thread can never inherit them (the inherit list of each start says the same on
// Windows; the lock also covers starts that cannot pass one).
#include <mutex>

namespace korvel::platform {

std::mutex& inherit_lock();

}  // namespace korvel::platform
