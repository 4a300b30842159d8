#pragma once

namespace quenza {
// The text of an authorisation value.
const char* authorizationStatusText(int value);
}  // namespace quenza
