// The BlueZ test world as a program, for the application's end-to-end suite:
// BlueZoo on a private bus with the headsets of a simulator description
// paired, and the headsets served over UNIX sockets. Prints the variables that
// lead the application there, then runs until SIGTERM, SIGINT, SIGHUP or the
// end of its parent, and takes the world down with it.
//   bluez_world_driver <simulator description (JSON)>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"
#include "device/testing/bluez_test_world.hpp"
#include "device/testing/temp_home.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <simulator description>\n", argv[0]);
        return 2;
    }
    sigset_t endings;
    sigemptyset(&endings);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&endings, signal);
    }
    // Blocked before any thread starts, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    try {
        const quenza::sim::Config config = quenza::sim::parseConfig(quenza::testing::readFile(argv[1]));
        quenza::testing::BluezTestWorld world(config, false);
        std::printf("DBUS_SYSTEM_BUS_ADDRESS=%s\n%s=%s\nready\n", world.world.busAddress().c_str(),
                    quenza::bluez::TEST_SOCKET_FOLDER_VARIABLE, world.world.folder().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&endings, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bluez_world_driver: %s\n", error.what());
        return 1;
    }
    return 0;
}
