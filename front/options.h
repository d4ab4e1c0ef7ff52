// Command-line pre-check, option parsing and the usage text.
#pragma once

/// Results of verify_cmd_line_options.
constexpr int kCmdLineGo = 0;
constexpr int kCmdLineRefused = 2;
constexpr int kCmdLineNoOp = 256;

/// Accepts or refuses the shape of the command line, rewrites the slash forms /d, /u, /s
/// and /F in place, and sets the discovery report path.
int verify_cmd_line_options(int argc, char** pargv);

/// Prints the usage text through print_message.
void usage();

/// Parses the option letters into g_iFlag (and the apply run's report path).
/// Returns false when the command line is refused (usage already printed).
bool parse_options(int argc, char** argv);
