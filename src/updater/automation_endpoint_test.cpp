// The end-to-end tests' release server is honoured only under --automation.
#include "src/updater/automation_endpoint.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace quenza::updater {
namespace {

const nlohmann::json BUILT_IN = {{"endpoints", {"https://release.example/latest.json"}}, {"pubkey", "built-in key"},
                                 {"dangerousInsecureTransportProtocol", false}};

// The variables belong to the whole process, so each test's fixture sets them before the body runs
// and its destructor removes them again, keeping them from later tests. The final argument 1
// overwrites values inherited from the shell.
class AutomationEndpointTest : public ::testing::Test {
protected:
    AutomationEndpointTest() {
        setenv("QUENZA_UPDATE_ENDPOINT", "https://127.0.0.1:4443/latest.json", 1);
        setenv("QUENZA_UPDATE_PUBKEY", "test key", 1);
        setenv("QUENZA_UPDATE_CA_FILE", "/tmp/test-ca.pem", 1);
    }
    ~AutomationEndpointTest() override {
        unsetenv("QUENZA_UPDATE_ENDPOINT");
        unsetenv("QUENZA_UPDATE_PUBKEY");
        unsetenv("QUENZA_UPDATE_CA_FILE");
    }
};

// All three variables are set here, so an unchanged block shows that they were ignored, not that
// they were absent.
TEST_F(AutomationEndpointTest, ANormalStartKeepsTheBuiltInEndpointAndKey) {
    const UpdaterSource source = updaterSource(BUILT_IN, false);
    EXPECT_EQ(source.block, BUILT_IN);
    EXPECT_EQ(source.caFile, "");
}

TEST_F(AutomationEndpointTest, AutomationTakesTheTestServerKeyAndTrust) {
    const UpdaterSource source = updaterSource(BUILT_IN, true);
    EXPECT_EQ(source.block["endpoints"], nlohmann::json::array({"https://127.0.0.1:4443/latest.json"}));
    EXPECT_EQ(source.block["pubkey"], "test key");
    // No variable covers this field, so it must come through from the built-in block.
    EXPECT_EQ(source.block["dangerousInsecureTransportProtocol"], false);
    EXPECT_EQ(source.caFile, "/tmp/test-ca.pem");
}

TEST_F(AutomationEndpointTest, AutomationWithoutTheVariablesKeepsTheBuiltInValues) {
    // The fixture's constructor has already set these, so they have to go before the call.
    unsetenv("QUENZA_UPDATE_ENDPOINT");
    unsetenv("QUENZA_UPDATE_PUBKEY");
    unsetenv("QUENZA_UPDATE_CA_FILE");
    const UpdaterSource source = updaterSource(BUILT_IN, true);
    EXPECT_EQ(source.block, BUILT_IN);
    EXPECT_EQ(source.caFile, "");
}

// updaterSource copies the endpoint without looking at its scheme, so the refusal has to come from
// Updater::fromConfig, which is why this test goes through makeUpdater.
TEST_F(AutomationEndpointTest, AnInsecureTestEndpointIsStillRefused) {
    setenv("QUENZA_UPDATE_ENDPOINT", "http://127.0.0.1:8080/latest.json", 1);
    EXPECT_FALSE(makeUpdater(BUILT_IN, true).has_value());
}

}  // namespace
}  // namespace quenza::updater
