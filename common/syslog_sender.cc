// The system log over /dev/log, without blocking.
#include "common/syslog_sender.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/output.h"

std::string syslog_datagram(int level, const struct tm& when, long pid, std::string_view text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 0 to 11 is written as "Jan" rather than indexing past the table.
  const char* month = when.tm_mon >= 0 && when.tm_mon < 12 ? kMonths[when.tm_mon] : "Jan";
  // LOG_DAEMON is 24, so LOG_INFO (6) gives <30>; %2d pads a day of one digit with a space, 3
  // giving " 3".
  return strformat("<%d>%s %2d %02d:%02d:%02d zomek[%ld]: ", LOG_DAEMON | level, month,
                   when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, pid) +
         std::string(text);
}

SyslogSender::~SyslogSender() {
  if (fd_ >= 0) close(fd_);
}

bool SyslogSender::connect_socket() {
  if (fd_ >= 0) return true;
  struct sockaddr_un address = {};
  // sun_path must also hold the terminating NUL, so a path of sizeof sun_path bytes or more is
  // refused.
  if (path_.size() >= sizeof address.sun_path) return false;
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) return true;
  // A failed connect closes the socket, so the next record tries again from scratch.
  close(fd_);
  fd_ = -1;
  return false;
}

void SyslogSender::send(int level, std::string_view text) {
  time_t now = time(nullptr);
  struct tm when = {};
  localtime_r(&now, &when);
  std::string datagram = syslog_datagram(level, when, getpid(), text);
  int error = 0;
  // At most two attempts; the second only follows an error other than a full queue, after
  // reconnecting.
  for (int attempt = 0; attempt < 2 && connect_socket(); ++attempt) {
    if (::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return;
    error = errno;
    // A full queue drops this record but keeps the socket for the next one.
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) break;
    // The daemon was restarted or is gone: connect again once.
    close(fd_);
    fd_ = -1;
  }
  // Without a connection nothing is said, so a missing daemon is silent; only a full queue leaves
  // the socket open and gives the single warning.
  if (fd_ < 0 || warned_) return;
  warned_ = true;
  output().err(
      strformat("zomek: warning: the system log does not take records (%s: %s); "
                "records it cannot take are left out of it, the event log keeps them\n",
                path_.c_str(), strerror(error)));
}
