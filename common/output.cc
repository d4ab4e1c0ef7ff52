// The real console sink: the process's standard output and standard error streams.
#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Through stdio, so that the interleaving of the two streams and the buffering of standard
// output stay as a terminal, a pipe or a file expects them.
class StdioOutput : public Output {
 public:
  void out(std::string_view text) override { fwrite(text.data(), 1, text.size(), stdout); }
  void err(std::string_view text) override { fwrite(text.data(), 1, text.size(), stderr); }
  void flush() override { fflush(stdout); }
};

// Document mode: the human text meant for standard output goes to standard error.
class HumanTextToErr : public Output {
 public:
  explicit HumanTextToErr(Output** sink) : sink_(sink) {}
  void out(std::string_view text) override { (*sink_)->err(text); }
  void err(std::string_view text) override { (*sink_)->err(text); }
  void flush() override { (*sink_)->flush(); }

 private:
  Output** sink_;
};

StdioOutput real_output;
Output* current = &real_output;
HumanTextToErr to_err(&current);
bool document_mode = false;
int document_fd = -1;  // the real standard output, moved aside in document mode

bool write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Output& output() { return document_mode ? static_cast<Output&>(to_err) : *current; }

void set_output(Output* fake) {
  current = fake ? fake : &real_output;
  document_mode = false;
}

void begin_document_mode() {
  document_mode = true;
  if (current != &real_output || document_fd >= 0) return;
  // Child processes (the EPROM tool) write to descriptor 1 themselves: it becomes standard
  // error, and the document goes to the real standard output kept aside.
  fflush(stdout);
  document_fd = dup(STDOUT_FILENO);
  if (document_fd >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
}

void write_document(std::string_view text) {
  if (current != &real_output || document_fd < 0) return current->out(text);
  fflush(stdout);
  if (!write_fd(document_fd, text))
    output().err(std::string("zomek: cannot write the JSON document: ") + strerror(errno) + "\n");
}
