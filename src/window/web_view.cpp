/*
 * Creates the shell's web views and decides what they may load. The settings, including the answer
 * of the GPU probe, are complete before the view is built; two signal handlers then rule on
 * navigations and responses and turn down requests for new views.
 */
#include "src/window/web_view.hpp"

#include <filesystem>
#include <string>

#include "src/window/shell_window.hpp"
#include "src/window/window_log.hpp"

namespace quenza::window {

// Looks for an entry whose name begins with renderD, such as renderD128. Without /dev/dri the
// error code takes the failure, the loop has no turns and the answer is false.
bool hasRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

WebKitWebView* newWebView(WebKitWebContext* context, WebKitUserContentManager* content, const ShellOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
#ifdef QUENZA_WEB_INSPECTOR
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.consoleToStdout);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!hasRenderNode()) {
        // Without a GPU, software compositing only costs memory.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The context, the content manager and the automation flag are construct-only properties: they
    // must be given here and cannot be set on a finished view.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the settings, so ours is given up.
    g_object_unref(settings);

    // Only our own pages load; a dropped file's file:// navigation ends here too.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                         // Responses must be handled first, because their decision object is not
                         // of the navigation type that the code below casts to. FALSE leaves a
                         // displayable type to WebKit's default handling; TRUE says the decision
                         // was made here.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                             auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                             if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(navigation);
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         const std::string target = uri ? uri : "";
                         // A request for a new window also arrives as a navigation decision, but
                         // it fails this type test and so is refused even for one of our own
                         // addresses.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             (isOwnPageUri(target) || target == "about:blank")) {
                             return FALSE;
                         }
                         logLine("refused navigation to " + target);
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     nullptr);
    // window.open and target=_blank links get no new view.
    g_signal_connect(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    return view;
}

}  // namespace quenza::window
