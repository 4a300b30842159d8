#pragma once

#include <optional>

namespace quenza::app {

// What the command line asks of a run of the program.
struct CommandLine {
    // Lets WebDriver drive the window (end-to-end tests).
    bool automation = false;
};

// Reads the options with GLib's parser (GTK's own included; they take effect
// when GTK starts), before anything opens a display or takes the lock.
// --help and -h print the options and end the program (GLib does, status 0);
// --version prints the product and version, a refused option or argument its
// error and a hint to --help on standard error: both answer the exit status
// to end with. argv is left as it is, so a restart runs with the same arguments.
struct ParsedCommandLine {
    CommandLine options;
    std::optional<int> exitStatus;
};
ParsedCommandLine parseCommandLine(int argc, char** argv);

}  // namespace quenza::app
