// The two things the simulated EPROM tool does: the version query and a write run.
#pragma once

#include <string>
#include <vector>

namespace eprom_sim {

struct WriteRequest {
  std::string device;  ///< the device path as given after -d
  std::string step;    ///< "-o" (loader) or "-b" (platform)
  std::string image;   ///< the image path as given
};

/// Each returns the process exit status; `argv` is the whole command line, for the run record.
/// An empty `device` asks for the first adapter's version.
int run_version_query(const std::string& device, const std::vector<std::string>& argv);
int run_write(const WriteRequest& req, const std::vector<std::string>& argv);
int reject_usage(const std::vector<std::string>& argv, const std::string& why);

}  // namespace eprom_sim
