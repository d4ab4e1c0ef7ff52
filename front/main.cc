// zomek's entry point.
#include <libxml/parser.h>

#include "front/zomek.h"

int main(int argc, char** argv) {
  int status = run_zomek(argc, argv);
  fflush(nullptr);
  xmlCleanupParser();
  return status;
}
