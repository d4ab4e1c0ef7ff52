// Simulated hfi1_eprom: answers "[-d DEVICE] -V" and performs write runs against the simulated
// host's EPROMs.
#include <cstdio>
#include <string>
#include <vector>

#include "eprom_commands.h"
#include "eprom_host.h"

namespace {

// The flags are collected in any order and checked as a whole in main; req carries the device and
// the single image step.
struct Command {
  bool version = false, yes = false, write = false;
  eprom_sim::WriteRequest req;
};

// Returns false when an option is unknown or misses its value.
bool parse(const std::vector<std::string>& args, Command* cmd) {
  // Starts at 1 to skip the program name. Only the first of "-o" and "-b" is taken, so a second
  // one fails. A repeated "-d" keeps the last value. "-S" is accepted and ignored. An option that
  // needs a value but ends the list is rejected.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "-V")
      cmd->version = true;
    else if (a == "-y")
      cmd->yes = true;
    else if (a == "-S")
      continue;
    else if (a == "-w")
      cmd->write = true;
    else if (a == "-d" && has_value)
      cmd->req.device = args[++i];
    else if ((a == "-o" || a == "-b") && has_value && cmd->req.step.empty())
      cmd->req.step = a, cmd->req.image = args[++i];
    else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (!eprom_sim::host_in_place()) {
    std::fprintf(stderr, "hfi1_eprom: %s/%s is missing: not inside a simulated host\n",
                 eprom_sim::kPciRoot.data(), eprom_sim::kMarker.data());
    return 1;
  }
  Command cmd;
  if (!parse(args, &cmd)) return eprom_sim::reject_usage(args, "bad arguments");
  // A write is wanted as soon as "-w" or an image step is given, even without the other.
  bool wants_write = cmd.write || !cmd.req.step.empty();
  // A version query must not be mixed with any write option or "-y". Example: "-d X -V" queries,
  // but "-V -y" falls through and is rejected below.
  if (cmd.version && !wants_write && !cmd.yes)
    return eprom_sim::run_version_query(cmd.req.device, args);
  // Apart from that query, only "-w" together with "-d" and exactly one step is accepted, and
  // never with "-V".
  if (cmd.version || !cmd.write || cmd.req.device.empty() || cmd.req.step.empty())
    return eprom_sim::reject_usage(args,
                                   "need either [-d DEVICE] -V, or -w with -d and one of -o/-b");
  if (!cmd.yes)
    return eprom_sim::reject_usage(args, "refusing to write without -y: no one to confirm");
  return eprom_sim::run_write(cmd.req, args);
}
