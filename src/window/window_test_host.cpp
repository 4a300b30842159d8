// A shell that loads the window test page and serves the commands its checks
// call. It writes the page's report (and a screenshot) where it is told, then
// quits; with --bench it prints its figures and keeps running until killed.
//
// usage: window_test_host [--report FILE] [--screenshot FILE] [--bench] [--automation]
//                         [--close-after-ms N] [--restart-once MARKER_FILE]

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/app_identity.hpp"
#include "src/window/plugins/arguments.hpp"
#include "src/window/shell.hpp"
#include "src/window/shell_window.hpp"

// The page to serve: the test page, or (for ui_preview) the real interface.
#ifndef QUENZA_HOST_ASSETS
#define QUENZA_HOST_ASSETS quenza_test_page_assets
#endif
extern const quenza::assets::AssetTableData QUENZA_HOST_ASSETS;

namespace {

using namespace quenza::window;

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The OpenGL drivers this process has mapped: an EGL vendor library, a DRI
// driver or the LLVM it brings.
nlohmann::json graphicsLibrariesMapped() {
    std::set<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find("/dri/") != std::string::npos || path.find("libEGL_mesa") != std::string::npos ||
            path.find("libLLVM") != std::string::npos) {
            found.insert(path);
        }
    }
    return found;
}

// The start time: given by a benchmark that started us, else our own main().
std::int64_t startNanoseconds(std::int64_t mainEntry) {
    const char* given = std::getenv("QUENZA_BENCH_T0_NS");
    return given != nullptr ? std::atoll(given) : mainEntry;
}

struct Options {
    std::string report;
    std::string screenshot;
    bool bench = false;
    bool automation = false;
    int closeAfterMs = 0;  // take the screenshot and close this long after start
    std::string restartMarker;  // restart once, leaving this file behind
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--report" && i + 1 < argc) options.report = argv[++i];
        else if (argument == "--screenshot" && i + 1 < argc) options.screenshot = argv[++i];
        else if (argument == "--bench") options.bench = true;
        else if (argument == "--automation") options.automation = true;
        else if (argument == "--close-after-ms" && i + 1 < argc) options.closeAfterMs = std::atoi(argv[++i]);
        else if (argument == "--restart-once" && i + 1 < argc) options.restartMarker = argv[++i];
    }
    return options;
}

void saveScreenshot(Shell& shell, const std::string& path) {
    const auto window = std::dynamic_pointer_cast<ShellWindow>(shell.window("main"));
    GdkWindow* gdk = window && window->gtkWindow() ? gtk_widget_get_window(GTK_WIDGET(window->gtkWindow())) : nullptr;
    if (gdk == nullptr) return;
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (picture == nullptr) return;
    gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
}

// After `delayMs` on the GTK loop: the screenshot, then a close as the user
// would make it (the close handler runs, the loop ends with the last window).
void screenshotAndClose(Shell& shell, const Options& options, int delayMs) {
    g_timeout_add(static_cast<guint>(delayMs), [](gpointer data) -> gboolean {
        auto* context = static_cast<std::pair<Shell*, const Options*>*>(data);
        if (!context->second->screenshot.empty()) saveScreenshot(*context->first, context->second->screenshot);
        if (const auto main = std::dynamic_pointer_cast<ShellWindow>(context->first->window("main"))) {
            gtk_window_close(main->gtkWindow());
        }
        delete context;
        return G_SOURCE_REMOVE;
    }, new std::pair<Shell*, const Options*>(&shell, &options));
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mainEntry = monotonicNanoseconds();
    const Options options = parse(argc, argv);
    auto assets = std::make_shared<quenza::assets::AssetSource>(QUENZA_HOST_ASSETS);
    Shell shell(buildApplicationContextOnOwnThread(assets), ShellOptions{options.automation, true});

    std::mutex threadsMutex;
    std::vector<std::thread> emitters;

    // With --restart-once the page restarts the program through the process
    // plug-in in its first life; the marker file tells the second life apart.
    const bool restarted = !options.restartMarker.empty() && std::ifstream(options.restartMarker).good();
    shell.registerCommand("should_restart", CommandHandler([&](const nlohmann::json&, WindowHandle&) {
        if (options.restartMarker.empty() || restarted) return CommandResult::success(false);
        std::ofstream(options.restartMarker) << "restarted\n";
        return CommandResult::success(true);
    }));
    shell.registerCommand("restarted", CommandHandler([restarted](const nlohmann::json&, WindowHandle&) {
        return CommandResult::success(restarted);
    }));
    shell.registerCommand("echo", CommandHandler([](const nlohmann::json& args, WindowHandle&) {
        return CommandResult::success(args.value("value", nlohmann::json()));
    }));
    shell.registerCommand("fail", CommandHandler([](const nlohmann::json&, WindowHandle&) {
        return CommandResult::failure("it failed");
    }));
    shell.registerCommand("first_script", CommandHandler([&](const nlohmann::json&, WindowHandle&) {
        const double ms = (monotonicNanoseconds() - startNanoseconds(mainEntry)) / 1e6;
        std::printf("first-script-ms %.1f\n", ms);
        std::fflush(stdout);
        return CommandResult::success();
    }));
    // Events come from a thread of their own, as the device library's do.
    shell.registerCommand("emit_burst", CommandHandler([&](const nlohmann::json& args, WindowHandle&) {
        const int count = args.value("count", 0);
        std::lock_guard lock(threadsMutex);
        emitters.emplace_back([&shell, count] {
            for (int i = 0; i < count; ++i) shell.emit("burst", i);
        });
        return CommandResult::success();
    }));
    shell.registerCommand("channel_ping", CommandHandler([](const nlohmann::json& args, WindowHandle& window) {
        const auto channel = Channel::fromArgument(quenza::window::plugins::member(args, "onEvent"),
                                                   std::dynamic_pointer_cast<ShellWindow>(
                                                       dynamic_cast<ShellWindow&>(window).shared_from_this()));
        if (!channel) return CommandResult::failure("no channel given");
        for (int n = 1; n <= 3; ++n) channel->send({{"n", n}});
        return CommandResult::success();
    }));
    // Asks GTK for a window size and answers what it got: the size asked for
    // as soon as the window has it, else the size once it held still for a
    // second (a size the window refuses never comes), at most ten seconds on.
    shell.registerCommand("try_resize", AsyncCommandHandler([](const Invocation& call) {
        struct Pending {
            std::shared_ptr<ShellWindow> window;
            Responder respond;
            int width;
            int height;
            int lastWidth = -1;
            int lastHeight = -1;
            int stillPolls = 0;
            int pollsLeft = 200;
        };
        auto window = std::dynamic_pointer_cast<ShellWindow>(dynamic_cast<ShellWindow&>(*call.window).shared_from_this());
        auto* pending = new Pending{window, call.respond, call.args.value("width", 0), call.args.value("height", 0)};
        window->runOnUiThread([pending] {
            gtk_window_resize(pending->window->gtkWindow(), pending->width, pending->height);
            g_timeout_add(50, [](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending*>(data);
                int width = 0;
                int height = 0;
                gtk_window_get_size(pending->window->gtkWindow(), &width, &height);
                const bool still = width == pending->lastWidth && height == pending->lastHeight;
                pending->stillPolls = still ? pending->stillPolls + 1 : 0;
                pending->lastWidth = width;
                pending->lastHeight = height;
                const bool got = width == pending->width && height == pending->height;
                if (!got && pending->stillPolls < 20 && --pending->pollsLeft > 0) return G_SOURCE_CONTINUE;
                pending->respond.resolve({{"width", width}, {"height", height}});
                delete pending;
                return G_SOURCE_REMOVE;
            }, pending);
        });
    }));
    // A file dropped on the view makes the view itself load a file:// address.
    shell.registerCommand("load_uri_in_view", CommandHandler([](const nlohmann::json& args, WindowHandle& window) {
        auto self = std::dynamic_pointer_cast<ShellWindow>(dynamic_cast<ShellWindow&>(window).shared_from_this());
        const std::string uri = args.value("uri", "");
        window.runOnUiThread([self, uri] { webkit_web_view_load_uri(self->view(), uri.c_str()); });
        return CommandResult::success();
    }));
    // Answers the open file chooser as a user would, accept or cancel, once it
    // is on the screen and shows its folder (`folder` when given): the chooser
    // learns its folder asynchronously, and an accept before that chooses
    // nothing. Waits up to thirty seconds, then answers whatever is open.
    shell.registerCommand("answer_dialog", AsyncCommandHandler([](const Invocation& call) {
        struct Pending {
            bool accept;
            std::string folder;
            Responder respond;
            int triesLeft = 600;
        };
        auto* pending = new Pending{call.args.value("accept", false), call.args.value("folder", ""), call.respond};
        call.window->runOnUiThread([pending] {
            g_timeout_add(50, [](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending*>(data);
                const bool lastTry = --pending->triesLeft <= 0;
                GList* windows = gtk_window_list_toplevels();
                bool answered = false;
                for (GList* item = windows; item != nullptr && !answered; item = item->next) {
                    if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) || !gtk_widget_get_mapped(GTK_WIDGET(item->data))) continue;
                    gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(item->data));
                    const bool ready = shown != nullptr && (pending->folder.empty() || pending->folder == shown);
                    g_free(shown);
                    if (!ready && !lastTry) continue;
                    gtk_dialog_response(GTK_DIALOG(item->data), pending->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
                    answered = true;
                }
                g_list_free(windows);
                if (!answered && !lastTry) return G_SOURCE_CONTINUE;
                pending->respond.resolve(answered);
                delete pending;
                return G_SOURCE_REMOVE;
            }, pending);
        });
    }));
    shell.registerCommand("append_version", CommandHandler([](const nlohmann::json&, WindowHandle& window) {
        window.setTitle(window.title() + " v" + std::string(quenza::app::VERSION));
        return CommandResult::success();
    }));
    shell.registerCommand("test_report", CommandHandler([&](const nlohmann::json& args, WindowHandle&) {
        if (options.report.empty()) return CommandResult::success();  // driven from outside
        nlohmann::json results = args.value("results", nlohmann::json());
        if (results.is_object()) results["shellGraphicsLibraries"] = graphicsLibrariesMapped();
        std::ofstream(options.report) << results.dump(2) << "\n";
        if (options.bench) {
            std::printf("READY\n");
            std::fflush(stdout);
            return CommandResult::success();
        }
        // Let the last frame reach the screen before taking the picture.
        shell.post([&] { screenshotAndClose(shell, options, 300); });
        return CommandResult::success();
    }));
    shell.setSetupHook([&options](Shell& shell) {
        if (options.closeAfterMs > 0) screenshotAndClose(shell, options, options.closeAfterMs);
        if (const auto main = shell.window("main")) {
            main->setCloseRequestedHandler([] {
                std::printf("close requested\n");
                std::fflush(stdout);
            });
        }
    });

    const int status = shell.run(argc, argv);
    std::lock_guard lock(threadsMutex);
    for (std::thread& emitter : emitters) emitter.join();
    return status;
}
