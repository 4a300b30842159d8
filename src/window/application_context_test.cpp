/*
 * Checks from inside a running thread that the requested stack size took effect, then builds the
 * real context with fixture assets and compares it with the expected built-in values.
 */
#include "src/window/application_context.hpp"

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

extern const quenza::assets::AssetTableData quenza_fixture_assets;

namespace quenza::window {
namespace {

TEST(ApplicationContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::thread::id thread;
    ASSERT_TRUE(runOnThreadWithStack(8 * 1024 * 1024, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        thread = std::this_thread::get_id();
    }));
    // The system may grant more than was requested, so only the lower bound is checked. Reading
    // stack and thread here needs no lock because the helper has already joined its thread.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_NE(thread, std::this_thread::get_id());

    auto assets = std::make_shared<assets::AssetSource>(quenza_fixture_assets);
    const ApplicationContext context = buildApplicationContextOnOwnThread(assets);
    EXPECT_EQ(context.config.identifier, "com.quenza");
    EXPECT_EQ(context.package.version, (config::SemanticVersion{1, 1, 3, "", ""}));
    EXPECT_EQ(context.permissions.grants().size(), 114u);
    ASSERT_NE(context.defaultIcon, nullptr);
    EXPECT_EQ(context.defaultIcon->size(), 4096u);
    EXPECT_EQ(context.assets->get("/assets/abc.js"), "abc");
}

}  // namespace
}  // namespace quenza::window
