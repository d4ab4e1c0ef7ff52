// The long-option grammar, a second command line beside the legacy one, for programs.
#pragma once

#include <string>

#include "inventory/run_config.h"

enum class LongAction { kRun, kVersion, kHelp };

struct LongCommandLine {
  LongAction action = LongAction::kRun;
  RunConfig config;
};

/// Whether any argument is a long option ("--NAME"). Such a command line is parsed as a
/// whole by parse_long_options; any other keeps the legacy grammar.
bool has_long_option(int argc, char** argv);

/// Parses a long-option command line into *line. False, with a one-line reason in *err,
/// for a wrong command line; line->config.json still tells whether --json was asked for.
bool parse_long_options(int argc, char** argv, LongCommandLine* line, std::string* err);

/// "zomek VERSION\n".
std::string version_line();
/// The --help text: both grammars and the exit statuses of both.
std::string long_help_text();
