// A run of the long-option grammar: the mode, then its status, summary, marker and document.
#pragma once

/// Runs zomek on a long-option command line and returns the exit status.
int run_long_options(int argc, char** argv);
