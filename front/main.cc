// zomek's entry point.
#include <libxml/parser.h>

#include <csignal>

#include "front/zomek.h"

int main(int argc, char** argv) {
  // A closed standard output or error gives write errors, never a death: the run still ends
  // with its own status, also after its flashes.
  signal(SIGPIPE, SIG_IGN);
  int status = run_zomek(argc, argv);
  fflush(nullptr);
  xmlCleanupParser();
  return status;
}
