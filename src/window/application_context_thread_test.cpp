// The context's own thread when the system refuses it.
#include <gtest/gtest.h>

#include <cerrno>

#include "src/window/application_context.hpp"

namespace quenza::window {
namespace {

TEST(ContextThread, ARefusedThreadReportsTheSystemsError) {
    int error = 0;
    bool ran = false;
    // A stack below the system's minimum is refused before any thread starts.
    EXPECT_FALSE(runOnThreadWithStack(1, [&] { ran = true; }, &error));
    EXPECT_FALSE(ran);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(contextThreadFailure(error), "unable to create thread with 8MiB stack: Invalid argument");
    EXPECT_TRUE(runOnThreadWithStack(8 * 1024 * 1024, [&] { ran = true; }, &error));
    EXPECT_TRUE(ran);
    EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace quenza::window
