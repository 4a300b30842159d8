#pragma once

#include <optional>
#include <string>

namespace quenza::app {

// The device library this program runs with must be the one built with it:
// one of another version may lack an entry point or behave otherwise. The
// line that ends start-up when it is not, naming both versions; nothing when
// the versions agree. A library from before the version entry point gives no
// version and is refused too.
std::optional<std::string> deviceLibraryMismatch();

}  // namespace quenza::app
