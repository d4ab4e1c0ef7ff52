// The program's run: pre-check, options, banner, exclusion checks and dispatch to one mode.
#pragma once

/// Runs zomek on the command line and returns the process exit status.
int run_zomek(int argc, char** argv);

/// The banner: two rules of number signs around the title and notice.
void print_banner();
