// Saving the discovery report so that a reader finds either the old report or the new one.
#pragma once

#include <string>
#include <string_view>

/// Writes text to path. A new path or a regular file is replaced atomically: the text goes
/// to a temporary file in the same directory, which is synced, given the replaced file's mode
/// (and, as root, its owner) or 0666 less the umask, and renamed over the path. Anything else
/// (a symbolic link, a device, a pipe) is written directly and never replaced.
/// On failure returns false with the system error text in *err; the path is then unchanged
/// when it was replaced atomically.
bool save_report(const std::string& path, std::string_view text, std::string* err);
