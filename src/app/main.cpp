/*
 * Hands the command line to run and returns its result as exit status.
 */
#include "src/app/application.hpp"

int main(int argc, char** argv) { return quenza::app::run(argc, argv); }
