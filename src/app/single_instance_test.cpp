/*
 * Checks the lock within one process, by taking it twice on the same path, and the choice of
 * folder by changing the environment. The first successful take keeps its descriptor open, so that
 * path stays locked for the rest of the process.
 */
#include "src/app/single_instance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "device/testing/temp_home.hpp"

namespace quenza::app {
namespace {

TEST(SingleInstance, TheSecondTakerIsRefusedAndAnUnusableLockLetsTheStartGoOn) {
    quenza::testing::TempHome home("app-instance", quenza::testing::TempHome::Runtime::Own);
    const std::string path = home.path() + "/run/com.quenza.lock";
    EXPECT_TRUE(takeInstanceLock(path));
    // Another open of the file is another lock holder, as another process is.
    EXPECT_FALSE(takeInstanceLock(path));
    EXPECT_TRUE(takeInstanceLock(home.path() + "/elsewhere.lock")) << "another user's lock";
    ::testing::internal::CaptureStderr();
    // No folder can be created under /proc, so open fails and the start goes on with a message.
    EXPECT_TRUE(takeInstanceLock("/proc/no-such-folder/com.quenza.lock"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("starting without it"), std::string::npos);
}

TEST(SingleInstance, TheLockLivesInTheRuntimeFolderElseTheStateFolder) {
    quenza::testing::TempHome home("app-instance-path", quenza::testing::TempHome::Runtime::Own);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    EXPECT_EQ(instanceLockPath(), home.path() + "/com.quenza.lock");
    // Not absolute, so it is ignored and the state folder is used.
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
    // The state folder need not exist yet; takeInstanceLock creates it when needed.
    EXPECT_EQ(instanceLockPath(), home.path() + "/state/com.quenza.lock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instanceLockPath(), home.path() + "/state/com.quenza.lock");
}

}  // namespace
}  // namespace quenza::app
