#include "src/window/application_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "config/default_window_icon.hpp"

namespace quenza::window {
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

void* runWork(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

ApplicationContext buildApplicationContext(std::shared_ptr<const assets::AssetSource> assets) {
    config::ApplicationConfig config = config::buildApplicationConfig();
    config::PackageInfo package = config::buildPackageInfo(config);
    PermissionAuthority permissions =
        PermissionAuthority::resolve({config::mainWindowPermissions()}, shellPermissionCatalogue());
    return ApplicationContext{std::move(config), std::move(package), std::move(permissions),
                              &config::defaultWindowIcon(), std::move(assets)};
}

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(&thread, &attributes, runWork, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    return started;
}

ApplicationContext buildApplicationContextOnOwnThread(std::shared_ptr<const assets::AssetSource> assets) {
    std::optional<ApplicationContext> context;
    std::string failure;
    const bool ran = runOnThreadWithStack(CONTEXT_STACK_BYTES, [&] {
        try {
            context = buildApplicationContext(std::move(assets));
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    if (!ran) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    if (!context) {
        std::fprintf(stderr, "the application context failed while it was being created: %s\n", failure.c_str());
        std::exit(101);
    }
    return std::move(*context);
}

}  // namespace quenza::window
