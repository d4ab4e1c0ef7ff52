// The EPROM tool opened once per run, through the host.
#include "common/eprom_tool.h"

#include <cerrno>

#include "common/host.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "common/trusted_files.h"

namespace {

// Held as a plain descriptor: it stays open until the process ends (no destructor runs it
// through a host that may already be gone) unless forget_eprom_tool closes it.
struct OpenedTool {
  bool tried = false;
  ToolFile file;
  std::string refusal;  // why it was refused by a rule of the trust check
};

OpenedTool g_tool;

bool starts_with_interpreter_line(int fd) {
  char head[2] = {};
  int err = 0;
  return host().rewind_file(fd, &err) && host().read_some(fd, head, sizeof head, &err) == 2 &&
         head[0] == '#' && head[1] == '!';
}

void open_tool() {
  g_tool.tried = true;
  g_tool.file.path = kEpromTool;
  std::string warning;
  OpenError err;
  g_tool.file.fd = open_trusted_input(kEpromTool, trust_override_set(), &warning, &err);
  if (g_tool.file.fd < 0) {
    if (err.refused) g_tool.refusal = err.text;
    return;
  }
  g_tool.file.script = starts_with_interpreter_line(g_tool.file.fd);
}

}  // namespace

const ToolFile& eprom_tool() {
  if (!g_tool.tried) open_tool();
  return g_tool.file;
}

bool eprom_tool_trusted(std::string* why) {
  const ToolFile& tool = eprom_tool();
  if (trust_override_set()) return true;
  if (tool.fd < 0) {
    *why = g_tool.refusal;
    return g_tool.refusal.empty();
  }
  return descriptor_trusted(tool.fd, tool.path, why);
}

std::optional<std::string> eprom_tool_sha256() {
  const ToolFile& tool = eprom_tool();
  if (tool.fd < 0) return std::nullopt;
  return cached_file_sha256(tool.path, tool.fd);
}

void forget_eprom_tool() {
  int err = 0;
  if (g_tool.file.fd >= 0) host().close_file(g_tool.file.fd, &err);
  g_tool = OpenedTool();
}
