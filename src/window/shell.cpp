#include "src/window/shell.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <future>

#include "config/app_identity.hpp"
#include "device/base/file_locations.hpp"
#include "src/assets/asset_resolver.hpp"
#include "src/window/command_router.hpp"
#include "src/window/json_text_check.hpp"
#include "src/window/plugins/event_plugin.hpp"
#include "src/window/plugins/fs_plugin.hpp"
#include "src/window/plugins/gtk_plugins.hpp"
#include "src/window/page_fonts.hpp"
#include "src/window/plugins/path_plugin.hpp"
#include "src/window/program_path.hpp"
#include "src/window/shell_window.hpp"
#include "src/window/startup_timing.hpp"
#include "src/window/top_level_window.hpp"
#include "src/window/web_view.hpp"
#include "src/window/window_log.hpp"
#include "src/window/window_signals.hpp"
#include "src/window/worker_pool.hpp"

namespace quenza::window {
namespace {

constexpr unsigned COMMAND_THREADS = 8;
// What a desktop session, a terminal or a service manager sends to end us.
constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

std::string cacheHome() {
    const char* value = std::getenv("XDG_CACHE_HOME");
    if (value != nullptr && value[0] == '/') return value;
    const std::string home = locations::homeFolder();
    return home.empty() ? std::string() : home + "/.cache";
}

}  // namespace

void postToGtk(std::function<void()> work) {
    // g_idle_add always defers to the loop; g_main_context_invoke could run
    // the work right here on the GTK thread, ahead of work posted earlier.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool isOwnPageUri(std::string_view uri) {
    if (!uri.starts_with(assets::PAGE_ORIGIN)) return false;
    const std::string_view rest = uri.substr(assets::PAGE_ORIGIN.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

ShellWindow::ShellWindow(const config::WindowConfig& config) : label_(config.label), title_(config.title) {}

std::string ShellWindow::title() const {
    std::lock_guard lock(titleMutex_);
    return title_;
}

void ShellWindow::setTitle(const std::string& title) {
    {
        std::lock_guard lock(titleMutex_);
        title_ = title;
    }
    std::weak_ptr<ShellWindow> weak = weak_from_this();
    postToGtk([weak, title] {
        if (const auto self = weak.lock(); self && self->widget_)
            gtk_window_set_title(GTK_WINDOW(self->widget_), title.c_str());
    });
}

void ShellWindow::setCloseRequestedHandler(std::function<void()> handler) {
    std::lock_guard lock(titleMutex_);
    closeHandler_ = std::move(handler);
}

void ShellWindow::closeRequested() {
    std::function<void()> handler;
    {
        std::lock_guard lock(titleMutex_);
        handler = closeHandler_;
    }
    if (handler) handler();
}

void ShellWindow::deliver(nlohmann::json item) {
    if (queue_.push(item)) scheduleDrain();
}

void ShellWindow::deliverText(std::string itemJson) {
    if (queue_.pushText(std::move(itemJson))) scheduleDrain();
}

void ShellWindow::scheduleDrain() {
    std::weak_ptr<ShellWindow> weak = weak_from_this();
    postToGtk([weak] {
        if (const auto self = weak.lock()) self->drain();
    });
}

void ShellWindow::drain() {
    std::string items = queue_.drainArray();
    if (items.empty() || view_ == nullptr) return;
    // One function body for every drain: the page compiles it once, where a
    // script with the items written into it would be parsed and compiled anew
    // for every drain.
    static const std::string body = std::string(DELIVER_CALL) + "(JSON.parse(items))";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "items", g_variant_new_take_string(g_strndup(items.data(), items.size())));
    // Held here whether or not the call takes the floating reference.
    GVariant* values = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), values,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(values);
}

void ShellWindow::attach(GtkWidget* window, WebKitWebView* view) {
    widget_ = window;
    view_ = view;
}

void ShellWindow::detach() {
    widget_ = nullptr;
    view_ = nullptr;
}

bool ShellWindow::showsOwnPage() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && isOwnPageUri(uri);
}

// The shell's state. Command threads and emitting threads reach the router,
// hub and plug-ins, which guard themselves; `windows`, `webContext`,
// `exitCode` and the way-out members belong to the GTK thread.
struct Shell::Impl {
    Impl(Shell& owner, ApplicationContext context, ShellOptions options)
        : shell(owner), context(std::move(context)), options(options) {}

    void createWindows();
    void watchTerminationSignals();
    void stopWatchingSignals();
    void runExitCleanup();
    void createWindow(const config::WindowConfig& config);
    void serveAsset(WebKitURISchemeRequest* request);
    void onMessage(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

    Shell& shell;
    ApplicationContext context;
    ShellOptions options;
    EventHub hub;
    WindowWiring wiring{hub, [this](ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
                            onMessage(window, value, reply);
                        }};
    plugins::FsPlugin fsPlugin{FsScope(context.permissions.scope("fs"))};
    CommandRouter router{context.permissions, workers};
    std::function<void(Shell&)> setupHook;
    std::vector<std::string> arguments;
    // GTK thread only: the windows made from the configuration, with their settings.
    std::vector<std::pair<std::shared_ptr<ShellWindow>, config::WindowConfig>> windows;
    WebKitWebContext* webContext = nullptr;
    // The pages' font stacks without this machine's missing families (see page_fonts.hpp),
    // found on a thread of their own while GTK and WebKit start.
    std::future<std::string> pageFontsCheck;
    std::string pageFonts;
    int exitCode = 0;
    std::function<void()> exitCleanup;
    bool cleanedUp = false;
    bool restartRequested = false;
    int endingSignal = 0;
    std::vector<guint> signalSources;
    // Declared last so it is joined first: running commands use the members above.
    WorkerPool workers{COMMAND_THREADS};
};

void Shell::Impl::serveAsset(WebKitURISchemeRequest* request) {
    g_object_ref(request);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    startup::mark("asset requested " + uri);
    // Decoding a large picture takes milliseconds: keep it off the GTK thread.
    workers.submit([this, request, uri] {
        auto response = std::make_shared<assets::AssetResponse>(assets::resolveAssetRequest(*context.assets, uri));
        if (!response->warning.empty()) logLine(response->warning);
        postToGtk([request, response] {
            GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* answer =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(response->body.size()));
            webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status), nullptr);
            webkit_uri_scheme_response_set_content_type(answer, response->contentType.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto& [name, value] : response->headers) {
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            }
            webkit_uri_scheme_response_set_http_headers(answer, headers);
            webkit_uri_scheme_request_finish_with_response(request, answer);
            startup::mark("asset served " + response->servedPath);
            g_object_unref(answer);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(request);
        });
    });
}

void Shell::Impl::onMessage(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* jsContext = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    std::weak_ptr<ShellWindow> weakWindow = window.weak_from_this();
    // The answer comes back on any thread; the reply is completed on the GTK loop.
    Responder::Sink sink = [reply, jsContext](bool ok, std::string text) {
        postToGtk([reply, jsContext, ok, text = std::move(text)] {
            if (ok) {
                JSCValue* result = jsc_value_new_string(jsContext, text.c_str());
                webkit_script_message_reply_return_value(reply, result);
                g_object_unref(result);
            } else {
                webkit_script_message_reply_return_error_message(reply, text.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(jsContext);
        });
    };
    if (!jsc_value_is_string(value)) {
        sink(false, "Invalid IPC message: not a text");
        return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string message(data ? data : "", size);
    g_bytes_unref(bytes);
    if (startup::enabled()) {
        const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
        const std::string name = parsed.is_object() ? parsed.value("cmd", std::string()) : std::string();
        startup::mark("first message");
        startup::mark("command received " + name);
        sink = [name, sink = std::move(sink)](bool ok, std::string text) {
            startup::mark("command answered " + name);
            sink(ok, std::move(text));
        };
    }
    router.dispatch(message, Caller{window.shared_from_this(), window.showsOwnPage()}, std::move(sink));
}

void Shell::Impl::watchTerminationSignals() {
    struct Watch {
        Impl* impl;
        int signal;
    };
    for (const int number : TERMINATION_SIGNALS) {
        // GLib turns the signal into a main-loop event: the clean-up runs on
        // the GTK thread, never inside a signal handler.
        signalSources.push_back(g_unix_signal_add_full(
            G_PRIORITY_HIGH, number,
            [](gpointer data) -> gboolean {
                auto* watch = static_cast<Watch*>(data);
                Impl* impl = watch->impl;
                if (impl->endingSignal == 0) impl->endingSignal = watch->signal;
                logLine(std::string("ending on signal ") + strsignal(watch->signal));
                impl->stopWatchingSignals();
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            new Watch{this, number}, [](gpointer data) { delete static_cast<Watch*>(data); }));
    }
}

void Shell::Impl::stopWatchingSignals() {
    for (const guint source : signalSources) {
        if (GSource* found = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(found);
    }
    signalSources.clear();
    // A second signal during the clean-up ends the process at once.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int number : TERMINATION_SIGNALS) sigaction(number, &fallback, nullptr);
}

void Shell::Impl::runExitCleanup() {
    stopWatchingSignals();
    if (cleanedUp) return;
    cleanedUp = true;
    if (exitCleanup) exitCleanup();
}

void Shell::Impl::createWindows() {
    WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new(
        "base-data-directory", (locations::applicationDataFolder() + "/webview").c_str(), "base-cache-directory",
        (cacheHome() + "/" + context.config.identifier).c_str(), nullptr);
    webContext = webkit_web_context_new_with_website_data_manager(dataManager);
    startup::mark("web context created");
    g_object_unref(dataManager);

    webkit_web_context_register_uri_scheme(
        webContext, std::string(assets::PAGE_SCHEME).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serveAsset(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(assets::PAGE_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(assets::PAGE_SCHEME).c_str());

    if (options.automation) {
        webkit_web_context_set_automation_allowed(webContext, TRUE);
        g_signal_connect(webContext, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             startup::mark("automation session started");
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, impl->context.config.productName.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(
                                 session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                     auto* impl = static_cast<Impl*>(self);
                                     startup::mark("automation asked for the view");
                                     const auto main = impl->hub.window(std::string(app::MAIN_WINDOW_LABEL));
                                     auto* shellWindow = static_cast<ShellWindow*>(main.get());
                                     return shellWindow ? shellWindow->view() : nullptr;
                                 }),
                                 self);
                         }),
                         this);
    }
    for (const config::WindowConfig& config : context.config.windows) {
        if (config.create) createWindow(config);
    }
}

void Shell::Impl::createWindow(const config::WindowConfig& config) {
    auto window = std::make_shared<ShellWindow>(config);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    wirePageMessages(content, *window, wiring);

    WebKitWebView* view = newWebView(webContext, content, options);
    g_object_unref(content);
    wireWebView(view, *window, wiring);

    // The web process starts with the first load and is the longest part of
    // start-up: begin it now. Nothing of the page reaches us before the main
    // loop runs, so the setup hook is still done before the first command.
    const std::string address = std::string(assets::PAGE_ORIGIN) + "/" + config.url;
    webkit_web_view_load_uri(view, address.c_str());
    startup::mark("page load asked");
    // After the load is asked, so the web process starts meanwhile; the sheet
    // still reaches it long before the page's first style.
    if (pageFontsCheck.valid()) pageFonts = pageFontsCheck.get();
    startup::mark("page fonts checked");
    if (!pageFonts.empty()) {
        WebKitUserStyleSheet* fonts = webkit_user_style_sheet_new(
            pageFonts.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, fonts);
        webkit_user_style_sheet_unref(fonts);
    }

    GtkWidget* gtkWindow = newTopLevelWindow(config, context.defaultIcon);
    gtk_container_add(GTK_CONTAINER(gtkWindow), GTK_WIDGET(view));
    wireTopLevelWindow(gtkWindow, view, *window, wiring, options.automation);

    window->attach(gtkWindow, view);
    windows.emplace_back(window, config);
    hub.addWindow(window);
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(gtkWindow));
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(gtkWindow));
}

Shell::Shell(ApplicationContext context, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(context), options)) {
    plugins::registerEventPlugin(impl_->router, impl_->hub);
    plugins::registerPathPlugin(impl_->router);
    impl_->fsPlugin.registerWith(impl_->router);
    plugins::registerGtkPlugins(impl_->router, *this);
}

Shell::~Shell() = default;

void Shell::registerCommand(const std::string& name, CommandHandler handler) {
    impl_->router.registerCommand(name, std::move(handler));
}
void Shell::registerCommand(const std::string& name, AsyncCommandHandler handler) {
    impl_->router.registerCommand(name, std::move(handler));
}
void Shell::registerPlugin(const std::string& key, AsyncCommandHandler handler) {
    impl_->router.registerPlugin(key, std::move(handler));
}
void Shell::setSetupHook(std::function<void(Shell&)> hook) { impl_->setupHook = std::move(hook); }
void Shell::setExitCleanup(std::function<void()> cleanup) { impl_->exitCleanup = std::move(cleanup); }

std::shared_ptr<AppWindow> Shell::window(const std::string& label) const {
    return std::static_pointer_cast<ShellWindow>(impl_->hub.window(label));
}

void Shell::emit(const std::string& event, const nlohmann::json& payload) { impl_->hub.emit(event, payload); }
void Shell::emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    impl_->hub.emitTo(label, event, payload);
}

void Shell::emitWhenListened(const std::string& event, const nlohmann::json& payload) {
    impl_->hub.emitWhenListened(event, payload);
}

bool Shell::emitText(const std::string& event, const std::string& payloadJson) {
    nlohmann::json payload = nlohmann::json::parse(payloadJson, nullptr, false);
    if (payload.is_discarded()) return false;
    emit(event, payload);
    return true;
}

bool Shell::emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson) {
    // Checked in one pass without building a tree, then handed on as it stands.
    if (!isJsonText(payloadJson)) return false;
    impl_->hub.emitTextTo(label, event, payloadJson);
    return true;
}

void Shell::post(std::function<void()> work) { postToGtk(std::move(work)); }
const ApplicationContext& Shell::context() const { return impl_->context; }

void Shell::quit(int code) {
    postToGtk([this, code] {
        impl_->exitCode = code;
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

void Shell::restart() {
    postToGtk([this] {
        impl_->restartRequested = true;
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

int Shell::endingSignal() const { return impl_->endingSignal; }

void Shell::startAgain() {
    std::vector<char*> argv;
    for (std::string& argument : impl_->arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const std::string program = restartProgram();
    if (!program.empty()) execv(program.c_str(), argv.data());
    std::fprintf(stderr, "[window] restart failed: %s\n",
                 program.empty() ? "the program file cannot be found" : std::strerror(errno));
    std::_Exit(1);
}

void Shell::prepareProcess() {
    // The page's scripts take well under 1 % of a core, but while data streams
    // JavaScriptCore's top tier kept compiling them again on threads of its own
    // (about 1 % more). The web process inherits this environment: its lower
    // tiers run them.
    g_setenv("JSC_useFTLJIT", "false", FALSE);
    // Most of the page's code runs a few times at start and never again: its
    // first tier compiled much of it for nothing, on the page's own thread
    // (about 30 ms of the web process's start). Code that keeps running
    // while data streams soon passes these counts (loop turns count too).
    g_setenv("JSC_thresholdForJITAfterWarmUp", "5000", FALSE);
    g_setenv("JSC_thresholdForJITSoon", "5000", FALSE);
    if (hasRenderNode()) return;
    // The page is drawn in software then (see the view's settings) and nothing
    // in the window uses OpenGL: GTK need not load and probe a GL driver,
    g_setenv("GDK_GL", "disable", FALSE);
    // nor WebKit open an EGL display here, which loads Mesa's software driver
    // and LLVM into this process (about 20 MiB and 90 ms of start-up): once to
    // test for buffers shared with the GPU, which the page then gets in shared
    // memory instead, and once to find the render node it hands the web
    // process, which is told there is none.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", NO_RENDER_NODE, FALSE);
}

int Shell::run(int argc, char** argv) {
    impl_->arguments.assign(argv, argv + argc);
    programPath();  // before an update can replace the file
    prepareProcess();
    impl_->pageFontsCheck = std::async(std::launch::async, [] { return pageFontSheet(); });
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "[window] cannot open the display\n");
        return 1;
    }
    startup::mark("GTK initialised");
    impl_->watchTerminationSignals();
    impl_->createWindows();
    startup::mark("windows created");
    if (impl_->setupHook) impl_->setupHook(*this);
    startup::mark("setup hook done");
    for (const auto& [window, config] : impl_->windows) {
        if (config.visible) gtk_widget_show_all(GTK_WIDGET(window->gtkWindow()));
        if (config.focus) gtk_window_present(window->gtkWindow());
    }
    startup::mark("main loop starts");
    gtk_main();
    impl_->runExitCleanup();
    for (const auto& [window, config] : impl_->windows) {
        if (window->gtkWindow() != nullptr) gtk_widget_destroy(GTK_WIDGET(window->gtkWindow()));
    }
    if (impl_->restartRequested) startAgain();
    return impl_->exitCode;
}

}  // namespace quenza::window
