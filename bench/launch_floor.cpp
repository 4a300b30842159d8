// The floor under the application's launch: one GTK window with one WebKit
// view showing a static device card, with the application's process set-up
// and, under --automation, its automation hook-up (the session takes this
// view, named as the product), and nothing else: no page scripts, no bridge,
// no assets. src/app/e2e/bench.py times its launch beside the application's.
//
// usage: launch_floor [--automation]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "src/window/shell.hpp"

namespace {

// The styles sit in the page and the fonts are named by family, so showing it fetches nothing. The
// raw string ends at the first closing bracket followed by a double quote, so the markup must not
// contain that pair.
constexpr const char* CARD_PAGE = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Quenza</title>
<style>
body { margin: 0; font-family: Roboto, "Noto Sans", Arial, sans-serif; background: #f9fafb; }
.card { width: 280px; height: 300px; margin: 24px; border: 1px solid #e5e7eb; border-radius: 12px; background: #fff; overflow: hidden; }
.picture { height: 160px; background: linear-gradient(#eff6ff, #fff); }
h3 { margin: 0; padding: 0 16px; font-size: 18px; color: #111827; }
p { margin: 0; padding: 0 16px; font-size: 14px; color: #4b5563; }
</style></head>
<body><div data-testid="device-card" class="card"><div class="picture"></div>
<h3>KR28</h3><p>Protocol: KR28 Protocol</p><p>Status: Connected</p></div></body></html>)";

// Answers whether the machine offers a DRM render node, by looking for a name such as renderD128.
// The error_code form gives an empty iteration when /dev/dri is missing or cannot be opened, so
// that case returns false instead of throwing.
bool hasRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    // Comes before GTK is initialised, so the process set-up is done by the time GTK and WebKit
    // start.
    quenza::window::Shell::prepareProcess();
    // Unlike gtk_init, this returns FALSE instead of ending the process when no display can be
    // opened.
    if (!gtk_init_check(nullptr, nullptr)) return 1;

    const std::string data = std::string(g_get_user_data_dir()) + "/launch-floor";
    WebKitWebsiteDataManager* dataManager =
        webkit_website_data_manager_new("base-data-directory", (data + "/webview").c_str(), "base-cache-directory",
                                        (std::string(g_get_user_cache_dir()) + "/launch-floor").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(dataManager);
    g_object_unref(dataManager);

    WebKitSettings* settings = webkit_settings_new();
    if (!hasRenderNode()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The context and the automation flag are construct-only properties, so they have to be given
    // here; no setter could add them to a finished view.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "Quenza");
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             // Returning the existing view makes the session drive the card's
                             // window instead of a new one. The lambdas capture nothing, since
                             // they become C callbacks, so the pointer travels through both
                             // signals as user data.
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                                                  return static_cast<WebKitWebView*>(view);
                                              }),
                                              view);
                         }),
                         view);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quenza");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    // The container takes over the view's floating reference, so destroying the window releases
    // the view.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Both ends meet here: a user closing the window destroys it, and the close handler below
    // destroys it too, and either makes gtk_main return.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Ending the automation session closes the view: close the window with it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                         gtk_widget_destroy(GTK_WIDGET(window));
                     }),
                     window);
    webkit_web_view_load_html(view, CARD_PAGE, "about:blank");
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    g_object_unref(context);
    return 0;
}
