/*
 * Reads the command line with GLib's option parser, including GTK's own options. The outcome is
 * either an exit status, which tells the caller to stop, or the options to start with. A chosen
 * display is passed on through the environment.
 */
#include "src/app/command_line.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/app_identity.hpp"

namespace quenza::app {
namespace {

constexpr int USAGE_ERROR = 2;

// Prints the reason and returns the status without exiting, so the parser's memory is still
// released by the caller.
int refuse(const std::string& message) {
    const char* program = g_get_prgname();
    std::fprintf(stderr, "%s: %s\nRun '%s --help' to see a full list of available command line options.\n",
                 program, message.c_str(), program);
    return USAGE_ERROR;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv) {
    gboolean automation = FALSE;
    gboolean version = FALSE;
    GOptionEntry entries[] = {
        {"automation", 0, 0, G_OPTION_ARG_NONE, &automation,
         "Let WebDriver drive the window (for automated tests)", nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new(nullptr);
    g_option_context_set_summary(context, "Records EEG from KR28, Tolvar and Pexa headsets.");
    g_option_context_add_main_entries(context, entries, nullptr);
    // FALSE: parsing must not open the display; the window shell opens it.
    g_option_context_add_group(context, gtk_get_option_group(FALSE));

    // A copy: the parser takes out what it read, and the restart needs it all.
    std::vector<char*> copy(argv, argv + argc);
    // `g_strdupv` copies up to a null entry, so the list must end with one.
    copy.push_back(nullptr);
    gchar** arguments = g_strdupv(copy.data());
    GError* error = nullptr;
    ParsedCommandLine parsed;
    // Recognised options are removed from `arguments`, leaving the program name first and anything
    // unexpected after it.
    if (!g_option_context_parse_strv(context, &arguments, &error)) {
        parsed.exitStatus = refuse(error->message);
        g_error_free(error);
    } else if (arguments[0] != nullptr && arguments[1] != nullptr) {
        // Tested before `version`, so `--version extra` is a usage error and prints no version.
        parsed.exitStatus = refuse(std::string("Unexpected argument ") + arguments[1]);
    } else if (version) {
        std::printf("%s %s\n", std::string(PRODUCT_NAME).c_str(), std::string(VERSION).c_str());
        parsed.exitStatus = EXIT_SUCCESS;
    } else if (const gchar* display = gdk_get_display_arg_name()) {
        // The page's own processes open the display the environment names.
        g_setenv("DISPLAY", display, TRUE);
    }
    parsed.options.automation = automation;
    // Frees the strings still in the list; `argv` itself was never changed.
    g_strfreev(arguments);
    g_option_context_free(context);
    std::fflush(stdout);
    return parsed;
}

}  // namespace quenza::app
