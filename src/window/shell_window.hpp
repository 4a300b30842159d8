#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/application_config.hpp"
#include "src/window/event_hub.hpp"
#include "src/window/shell.hpp"

namespace quenza::window {

// Runs `work` on the GTK main loop later, never on the calling thread.
void postToGtk(std::function<void()> work);

// One GTK window with its web view. Any thread may use the AppWindow calls:
// `titleMutex_` guards the title and the close handler, `queue_` guards
// itself, and the size and state figures are atomics that the GTK thread
// keeps current. The widgets themselves are touched on the GTK thread only.
class ShellWindow : public AppWindow, public std::enable_shared_from_this<ShellWindow> {
public:
    explicit ShellWindow(const config::WindowConfig& config);

    const std::string& label() const override { return label_; }
    std::string title() const override;
    void setTitle(const std::string& title) override;
    void deliver(nlohmann::json item) override;
    void deliverText(std::string itemJson) override;
    void runOnUiThread(std::function<void()> work) override { postToGtk(std::move(work)); }
    void setCloseRequestedHandler(std::function<void()> handler) override;

    // GTK thread only.
    void attach(GtkWidget* window, WebKitWebView* view);
    void detach();
    GtkWindow* gtkWindow() const { return widget_ ? GTK_WINDOW(widget_) : nullptr; }
    WebKitWebView* view() const { return view_; }
    void closeRequested();
    void drain();
    // Whether the view shows our own page (served from our scheme).
    bool showsOwnPage() const;

    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::atomic<bool> fullscreen{false};
    std::atomic<bool> maximized{false};
    std::atomic<bool> minimized{false};
    std::atomic<int> scale{1};

private:
    std::string label_;
    mutable std::mutex titleMutex_;
    std::string title_;
    std::function<void()> closeHandler_;
    DeliveryQueue queue_;
    // Posts a drain to the GTK thread; called when the queue asks for one.
    void scheduleDrain();
    GtkWidget* widget_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// True for an address on our own page origin ("quenza://localhost/...").
bool isOwnPageUri(std::string_view uri);

}  // namespace quenza::window
