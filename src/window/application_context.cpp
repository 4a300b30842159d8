/*
 * Assembles the application-wide record on a thread that exists just for that job. The building
 * thread writes either the finished record or the exception text into locals of the waiting
 * function, and the join makes them readable there without a lock. The pthread error code comes
 * back separately, so a thread that never started and a build that threw print different messages.
 */
#include "src/window/application_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "config/default_window_icon.hpp"

namespace quenza::window {
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// The pointer refers to the caller's own function object, which stays alive because the caller
// joins this thread before returning.
void* runWork(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

ApplicationContext buildApplicationContext(std::shared_ptr<const assets::AssetSource> assets) {
    config::ApplicationConfig config = config::buildApplicationConfig();
    // Reads config, so it must run before config is moved into the record below.
    config::PackageInfo package = config::buildPackageInfo(config);
    PermissionAuthority permissions =
        PermissionAuthority::resolve({config::mainWindowPermissions()}, shellPermissionCatalogue());
    return ApplicationContext{std::move(config), std::move(package), std::move(permissions),
                              &config::defaultWindowIcon(), std::move(assets)};
}

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work, int* error) {
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result == 0) {
        pthread_t thread;
        result = pthread_attr_setstacksize(&attributes, stackBytes);
        if (result == 0) result = pthread_create(&thread, &attributes, runWork, const_cast<std::function<void()>*>(&work));
        // The attributes matter only during creation, so they are released on success and failure
        // alike, before the wait.
        pthread_attr_destroy(&attributes);
        if (result == 0) pthread_join(thread, nullptr);
    }
    if (error != nullptr) *error = result;
    return result == 0;
}

std::string contextThreadFailure(int error) {
    return std::string("unable to create thread with 8MiB stack: ") + std::strerror(error);
}

ApplicationContext buildApplicationContextOnOwnThread(std::shared_ptr<const assets::AssetSource> assets) {
    std::optional<ApplicationContext> context;
    std::string failure;
    int error = 0;
    const bool ran = runOnThreadWithStack(CONTEXT_STACK_BYTES, [&] {
        try {
            // If this throws, context stays empty, which the check after the join relies on.
            context = buildApplicationContext(std::move(assets));
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }, &error);
    if (!ran) {
        std::fprintf(stderr, "%s\n", contextThreadFailure(error).c_str());
        std::exit(101);
    }
    if (!context) {
        std::fprintf(stderr, "the application context failed while it was being created: %s\n", failure.c_str());
        std::exit(101);
    }
    return std::move(*context);
}

}  // namespace quenza::window
