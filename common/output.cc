// The real console sink: the process's standard output and standard error streams.
#include "common/output.h"

#include <cstdio>

namespace {

// Through stdio, so that the interleaving of the two streams and the buffering of standard
// output stay as a terminal, a pipe or a file expects them.
class StdioOutput : public Output {
 public:
  void out(std::string_view text) override { fwrite(text.data(), 1, text.size(), stdout); }
  void err(std::string_view text) override { fwrite(text.data(), 1, text.size(), stderr); }
  void flush() override { fflush(stdout); }
};

StdioOutput real_output;
Output* current = &real_output;

}  // namespace

Output& output() { return *current; }

void set_output(Output* fake) { current = fake ? fake : &real_output; }
