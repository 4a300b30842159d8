#pragma once

#include <webkit2/webkit2.h>

#include "src/window/shell.hpp"

namespace quenza::window {

// A render node path that does not exist, for WebKit where the machine has none.
inline constexpr const char* NO_RENDER_NODE = "/dev/dri/none";

// Whether the machine has a GPU render node (/dev/dri/renderD*).
bool hasRenderNode();

// A web view in `context` over `content`, with the shell's settings and its
// navigation policy: only our own pages load, and no page opens a new view.
// GTK thread only; the caller owns the floating reference.
WebKitWebView* newWebView(WebKitWebContext* context, WebKitUserContentManager* content, const ShellOptions& options);

}  // namespace quenza::window
