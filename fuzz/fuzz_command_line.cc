// Fuzz target: the command-line pre-check and option parsing on an arbitrary argument vector.
#include <cstdlib>
#include <string>
#include <vector>

#include "front/options.h"
#include "inventory/viviz_AZA.h"

namespace {

constexpr size_t kMaxArgs = 6;

// Arguments are separated by NUL bytes; the program name comes first, as the kernel gives it.
std::vector<std::string> split_arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"zomek"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
    if (data[i] == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < kMaxArgs && size > 0) args.push_back(current);
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = split_arguments(data, size);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  reset_run_state();
  g_iFlag = kOptSilent;  // keeps the usage text off the console
  int verdict = verify_cmd_line_options(argc, argv.data());
  if (verdict != kCmdLineGo && verdict != kCmdLineRefused && verdict != kCmdLineNoOp) abort();
  if (verdict == kCmdLineGo) {
    parse_options(argc, argv.data());
    if (g_XMLDiscoveryReport.size() >= 4096) abort();
  }
  reset_run_state();
  return 0;
}
