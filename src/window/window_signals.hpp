#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "src/window/event_hub.hpp"
#include "src/window/shell_window.hpp"

namespace quenza::window {

// What a window's signals reach in the shell: its event hub and the handler
// of the page's messages. It outlives every window; GTK thread only.
struct WindowWiring {
    EventHub& hub;
    std::function<void(ShellWindow&, JSCValue*, WebKitScriptMessageReply*)> onMessage;
};

// The page's messages to the "ipc" handler of `content` go to `onMessage`.
void wirePageMessages(WebKitUserContentManager* content, ShellWindow& window, const WindowWiring& wiring);
// A committed page forgets the old page's listeners; load phases are marked
// for the start-up timing; a web process that ends is logged.
void wireWebView(WebKitWebView* view, ShellWindow& window, const WindowWiring& wiring);
// The close asked, the size and state figures kept current, the window gone
// from the hub (the last one ends the main loop); under automation the view's
// close closes the window.
void wireTopLevelWindow(GtkWidget* gtkWindow, WebKitWebView* view, ShellWindow& window, const WindowWiring& wiring,
                        bool automation);

}  // namespace quenza::window
