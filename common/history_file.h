// The flash history's files: lines appended under the journal's trust rules, rotated once, read
// back without trusting what they hold.
#pragma once

#include <string>
#include <vector>

/// Appends line (which ends in a newline) to the host's history file and syncs it. The file's
/// directory is made 0700 when missing and must then be a directory of the running user that
/// group and others cannot write; the file is opened without following a symbolic link and
/// must be a regular file of that user that group and others cannot write. A file that holds
/// kHistoryRotateBytes or more first moves to the rotated name, replacing the one there. False
/// with a sentence in *err when the line could not be written.
bool append_history_line(const std::string& line, std::string* err);

/// One history file as read: its path and text.
struct HistoryText {
  std::string path;
  std::string text;
};

/// The rotated history and the history, oldest first, each cut to kHistoryReadLimit bytes. A
/// file that is not there gives an empty text; one that is there but is a link, not a regular
/// file, another user's or writable by group or others, or cannot be read, gives an empty text
/// and a warning in *warnings. Creates and changes nothing.
std::vector<HistoryText> read_history_texts(std::vector<std::string>* warnings);

/// What one history file is read up to; the rest is left with a warning.
inline constexpr long kHistoryReadLimit = long{4} << 20;
