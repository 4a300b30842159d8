/*
 * Connects the signals of the page's message channel, the web view and the top-level window to the
 * shell window and the event hub. Handlers that need both the window and the wiring get a small
 * heap object that is deleted with its connection; those that need only the window get its bare
 * address. Neither way keeps the window alive, so it must exist as long as the signals can fire.
 * Destroying the last window is what ends the main loop.
 */
#include "src/window/window_signals.hpp"

#include <string>

#include "src/window/startup_timing.hpp"
#include "src/window/window_log.hpp"

namespace quenza::window {
namespace {

constexpr const char* IPC_HANDLER = "ipc";

const char* loadEventPhase(WebKitLoadEvent event) {
    switch (event) {
        case WEBKIT_LOAD_STARTED: return "load started";
        case WEBKIT_LOAD_REDIRECTED: return "load redirected";
        case WEBKIT_LOAD_COMMITTED: return "load committed";
        case WEBKIT_LOAD_FINISHED: return "load finished";
    }
    // Reached only for a value outside the four phases, so that the caller still gets a printable
    // text.
    return "load event";
}

// The data of one signal connection. Both pointers are borrowed.
struct MessageTarget {
    const WindowWiring* wiring;
    ShellWindow* window;
};

// Each connection needs a target of its own, because forgetTarget runs once for each; a shared one
// would be deleted twice.
gpointer targetOf(ShellWindow& window, const WindowWiring& wiring) { return new MessageTarget{&wiring, &window}; }

// GLib calls this when the connection's closure is freed, by a disconnect or at the end of the
// emitting object.
void forgetTarget(gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); }

}  // namespace

void wirePageMessages(WebKitUserContentManager* content, ShellWindow& window, const WindowWiring& wiring) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, IPC_HANDLER, nullptr);
    // The part after "::" limits the handler to messages for this one name, so it must equal the
    // name registered above.
    g_signal_connect_data(content, (std::string("script-message-with-reply-received::") + IPC_HANDLER).c_str(),
                          G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) -> gboolean {
                              auto* target = static_cast<MessageTarget*>(data);
                              target->wiring->onMessage(*target->window, value, reply);
                              // TRUE tells WebKit that the reply is taken care of here.
                              return TRUE;
                          }),
                          targetOf(window, wiring), forgetTarget, GConnectFlags(0));
}

void wireWebView(WebKitWebView* view, ShellWindow& window, const WindowWiring& wiring) {
    g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                              auto* target = static_cast<MessageTarget*>(data);
                              // A new page has new callbacks: the old page's listeners are gone.
                              if (event == WEBKIT_LOAD_COMMITTED) {
                                  // Done at the commit and not at the start of the load: until
                                  // then the old page is still alive, and a navigation that is
                                  // refused never gets this far.
                                  target->wiring->hub.forgetListeners(target->window->label());
                              }
                              startup::mark(loadEventPhase(event));
                          }),
                          targetOf(window, wiring), forgetTarget, GConnectFlags(0));
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                         logLine("web process ended, reason " + std::to_string(static_cast<int>(reason)));
                     }),
                     nullptr);
}

void wireTopLevelWindow(GtkWidget* gtkWindow, WebKitWebView* view, ShellWindow& window, const WindowWiring& wiring,
                        bool automation) {
    g_signal_connect(gtkWindow, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<ShellWindow*>(data)->closeRequested();
                         // FALSE lets GTK go on and destroy the window, which then runs the
                         // "destroy" handler below.
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(gtkWindow, "size-allocate", G_CALLBACK(+[](GtkWidget* widget, GdkRectangle*, gpointer data) {
                         auto* self = static_cast<ShellWindow*>(data);
                         int width = 0;
                         int height = 0;
                         // The allocation may include decorations drawn by GTK itself, so the
                         // handler ignores the rectangle and asks for the window's own size.
                         gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                         self->width = width;
                         self->height = height;
                         self->scale = gtk_widget_get_scale_factor(widget);
                     }),
                     &window);
    g_signal_connect(gtkWindow, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         auto* self = static_cast<ShellWindow*>(data);
                         // The event carries the full set of state flags and not just the changed
                         // ones, so all three figures are rewritten each time. A maximized window
                         // that goes fullscreen can have both set.
                         self->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         self->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                         self->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                         return FALSE;
                     }),
                     &window);
    g_signal_connect_data(gtkWindow, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                              auto* target = static_cast<MessageTarget*>(data);
                              target->window->detach();
                              target->wiring->hub.removeWindow(target->window->label());
                              // Must follow the removal, or this window would still be counted. Of
                              // two windows, the first to go leaves one and the loop runs on; the
                              // second leaves none and ends it. The level check avoids a quit when
                              // no main loop is running.
                              if (target->wiring->hub.windows().empty() && gtk_main_level() > 0) gtk_main_quit();
                          }),
                          targetOf(window, wiring), forgetTarget, GConnectFlags(0));
    // gtk_widget_destroy sends no "delete-event", so closeRequested does not run on this path, but
    // the "destroy" handler does.
    if (automation) {
        // Ending the automation session closes the view: close the window with it.
        g_signal_connect(view, "close",
                         G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }),
                         gtkWindow);
    }
}

}  // namespace quenza::window
