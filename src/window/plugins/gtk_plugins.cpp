/*
 * Connects window, application, dialog, opener and process commands to GTK and the shell. Plain
 * queries are answered directly in the handler, while whatever touches a GTK window is posted to
 * the UI thread with a shared pointer that keeps the window object alive until the task runs. The
 * file chooser is the one asynchronous command: its answer is sent from the dialog's response
 * signal. Opener commands pass the group's scope check before a process is started.
 */
#include "src/window/plugins/gtk_plugins.hpp"

#include <filesystem>

#include "src/window/plugins/opener_scope.hpp"
#include "src/window/plugins/arguments.hpp"
#include "src/window/shell.hpp"
#include "src/window/shell_window.hpp"

namespace quenza::window::plugins {
namespace {

// Throws std::bad_cast if the router is ever used with another kind of window handle.
ShellWindow& shellWindow(WindowHandle& window) { return dynamic_cast<ShellWindow&>(window); }

void registerWindowCommands(CommandRouter& router, Shell& shell) {
    using Query = std::function<nlohmann::json(ShellWindow&)>;
    const std::pair<const char*, Query> queries[] = {
        {"title", [](ShellWindow& w) -> nlohmann::json { return w.title(); }},
        {"is_fullscreen", [](ShellWindow& w) -> nlohmann::json { return w.fullscreen.load(); }},
        {"is_maximized", [](ShellWindow& w) -> nlohmann::json { return w.maximized.load(); }},
        {"is_minimized", [](ShellWindow& w) -> nlohmann::json { return w.minimized.load(); }},
        {"scale_factor", [](ShellWindow& w) -> nlohmann::json { return w.scale.load(); }},
        {"inner_size",
         [](ShellWindow& w) -> nlohmann::json { return {{"width", w.width.load()}, {"height", w.height.load()}}; }},
    };
    // Each handler copies its query, because the table is a local array that is gone once this
    // function returns.
    for (const auto& [command, query] : queries) {
        router.registerPlugin(std::string("plugin:window|") + command,
                              CommandHandler([query](const nlohmann::json&, WindowHandle& window) {
                                  return CommandResult::success(query(shellWindow(window)));
                              }));
    }
    // A missing "value" counts as false and leaves fullscreen. Success means only that the request
    // was handed over: GTK itself merely asks the window manager, so is_fullscreen may still give
    // the old state right afterwards.
    router.registerPlugin("plugin:window|set_fullscreen", CommandHandler([](const nlohmann::json& args, WindowHandle& window) {
        const bool on = flagOption(args, "value");
        auto self = shellWindow(window).shared_from_this();
        window.runOnUiThread([self, on] {
            // The GTK window is looked up inside the task, not before posting, because it may be
            // gone by the time the task runs.
            if (GtkWindow* gtk = self->gtkWindow()) on ? gtk_window_fullscreen(gtk) : gtk_window_unfullscreen(gtk);
        });
        return CommandResult::success();
    }));
    router.registerPlugin("plugin:window|internal_toggle_maximize",
                          CommandHandler([](const nlohmann::json&, WindowHandle& window) {
                              auto self = shellWindow(window).shared_from_this();
                              // The current state is read from GTK within the task, so the choice
                              // between maximizing and restoring rests on what GTK knows at that
                              // moment.
                              window.runOnUiThread([self] {
                                  GtkWindow* gtk = self->gtkWindow();
                                  if (gtk == nullptr) return;
                                  gtk_window_is_maximized(gtk) ? gtk_window_unmaximize(gtk) : gtk_window_maximize(gtk);
                              });
                              return CommandResult::success();
                          }));
    const config::ApplicationConfig& config = shell.context().config;
    const std::pair<const char*, std::string> identity[] = {
        {"version", config.version}, {"name", config.productName}, {"identifier", config.identifier}};
    // The values are copied into the handlers at registration, so a later change to the
    // configuration would not show in the answers.
    for (const auto& [command, value] : identity) {
        router.registerPlugin(std::string("plugin:app|") + command,
                              CommandHandler([value](const nlohmann::json&, WindowHandle&) {
                                  return CommandResult::success(value);
                              }));
    }
}

// The native chooser, on the GTK thread; answers the path(s) or null.
void openDialog(const Invocation& call) {
    // All options are read before the task is posted. A mistyped flag therefore throws in the
    // handler, where it can still become a rejection, and the task needs only copies, not the call
    // object. A title or default path that is not a text is ignored.
    const nlohmann::json& options = member(call.args, "options");
    const bool directory = flagOption(options, "directory");
    const bool multiple = flagOption(options, "multiple");
    const nlohmann::json& title = member(options, "title");
    const nlohmann::json& start = member(options, "defaultPath");
    auto self = shellWindow(*call.window).shared_from_this();
    const Responder respond = call.respond;
    const std::string heading = title.is_string() ? title.get<std::string>() : (directory ? "Choose a folder" : "Open");
    const std::string startPath = start.is_string() ? start.get<std::string>() : "";
    call.window->runOnUiThread([self, respond, directory, multiple, heading, startPath] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            heading.c_str(), self->gtkWindow(),
            directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
            GTK_RESPONSE_CANCEL, directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        std::error_code error;
        // An existing folder becomes the starting folder. Any other path is taken as a file to
        // preselect, so "/home/u/a.txt" opens its folder with that file chosen.
        if (!startPath.empty() && std::filesystem::is_directory(startPath, error)) {
            gtk_file_chooser_set_current_folder(chooser, startPath.c_str());
        } else if (!startPath.empty()) {
            gtk_file_chooser_set_filename(chooser, startPath.c_str());
        }
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        // The dialog does not block: the task returns after showing it, and the page waits until
        // this signal fires. The callback has no captures, as a C function pointer requires, so it
        // gets the responder as a heap copy. GLib calls the deleter when the connection goes away
        // with the dialog, so the callback must not free it.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                const Responder& respond = *static_cast<Responder*>(data);
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                nlohmann::json chosen = nullptr;
                // Cancelling or closing the dialog gives another response code, so the answer
                // stays null.
                if (response == GTK_RESPONSE_ACCEPT) {
                    GSList* files = gtk_file_chooser_get_filenames(chooser);
                    nlohmann::json paths = nlohmann::json::array();
                    for (GSList* item = files; item != nullptr; item = item->next) {
                        paths.push_back(static_cast<char*>(item->data));
                    }
                    // GTK hands over both the list and its strings. The JSON array has copied the
                    // texts by now, so both can be freed.
                    g_slist_free_full(files, g_free);
                    // The shape follows the mode, not the number picked: one file chosen with
                    // "multiple" gives ["/a"], without it "/a".
                    if (!paths.empty()) chosen = gtk_file_chooser_get_select_multiple(chooser) ? paths : paths[0];
                }
                respond.resolve(chosen);
                gtk_widget_destroy(GTK_WIDGET(dialog));
            }),
            new Responder(respond), [](gpointer data, GClosure*) { delete static_cast<Responder*>(data); },
            GConnectFlags(0));
        gtk_widget_show(dialog);
    });
}

// The target is passed as a single argument with no shell in between, so spaces or "&" do not
// split it. Success means the process was started; its exit status is not awaited.
CommandResult spawnOpener(const std::string& target) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        // The message has to be copied before g_clear_error frees it.
        std::string text = std::string("failed to run xdg-open: ") + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return CommandResult::failure(text);
    }
    return CommandResult::success();
}

}  // namespace

// The handlers for restart and exit keep a reference to the shell, which must outlive them. The
// opener scope is copied into its two handlers instead, so it is fixed at registration.
void registerGtkPlugins(CommandRouter& router, Shell& shell) {
    registerWindowCommands(router, shell);
    router.registerPlugin("plugin:dialog|open", AsyncCommandHandler(openDialog));

    const GroupScope opener = shell.context().permissions.scope("opener");
    router.registerPlugin("plugin:opener|open_url", CommandHandler([opener](const nlohmann::json& args, WindowHandle&) {
        const std::string url = textArgument(args, "url");
        if (!openerAllows(opener, url)) return CommandResult::failure("Not allowed to open url " + url);
        return spawnOpener(url);
    }));
    router.registerPlugin("plugin:opener|reveal_item_in_dir",
                          CommandHandler([opener](const nlohmann::json& args, WindowHandle&) {
                              const std::string path = textArgument(args, "path");
                              // Before the file system is asked: a refusal says nothing of the path.
                              if (!openerAllowsPath(opener, path)) {
                                  return CommandResult::failure("Not allowed to reveal path " + path);
                              }
                              std::error_code error;
                              // Relative paths are refused, as they would depend on the process's
                              // working directory. The error-code form of exists does not throw,
                              // so a path that cannot be examined also counts as missing.
                              if (!path.starts_with('/') || !std::filesystem::exists(path, error)) {
                                  return CommandResult::failure("no such item: " + path);
                              }
                              // The containing folder is opened, not the item: "/home/u/a.txt"
                              // leads to "/home/u".
                              return spawnOpener(std::filesystem::path(path).parent_path().string());
                          }));

    router.registerPlugin("plugin:process|restart", CommandHandler([&shell](const nlohmann::json&, WindowHandle&) {
        shell.restart();
        return CommandResult::success();
    }));
    router.registerPlugin("plugin:process|exit", CommandHandler([&shell](const nlohmann::json& args, WindowHandle&) {
        const nlohmann::json& code = member(args, "code");
        // A missing or non-integer code means exit status 0.
        shell.quit(code.is_number_integer() ? code.get<int>() : 0);
        return CommandResult::success();
    }));
}

}  // namespace quenza::window::plugins
