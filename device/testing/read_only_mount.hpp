#pragma once

#include <functional>
#include <string>

namespace quenza::testing {

// Runs `body` on a thread of its own that sees an empty file system mounted
// read-only at `folder` (made when missing), in a mount namespace of that
// thread alone: nothing else in the process or on the machine sees the mount,
// and it goes with the thread, on every path. Root's permission override does
// not reach through a read-only mount, so this works as root too. False, with
// the reason in `why`, when the namespace or the mount cannot be made (no
// CAP_SYS_ADMIN); `body` then does not run.
bool onReadOnlyMount(const std::string& folder, const std::function<void()>& body, std::string& why);

}  // namespace quenza::testing
