// Records for the system log, sent to /dev/log as syslog(3) sends them but never waiting: a
// log daemon that stops reading must not hold a run in the middle of a flash.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

/// The socket the system log daemon reads.
inline constexpr char kSyslogSocket[] = "/dev/log";

/// One datagram as syslog(3) writes it for ident "zomek" with LOG_PID and facility daemon:
/// "<PRI>Mmm dd hh:mm:ss zomek[PID]: TEXT", the time in the C locale.
std::string syslog_datagram(int level, const struct tm& when, long pid, std::string_view text);

/// A datagram socket connected to path (kSyslogSocket), opened at the first record. A record that
/// finds the daemon's queue full is dropped at once, and the first drop is said on standard
/// error; a daemon that is gone is looked for again once per record, as syslog(3) does.
class SyslogSender {
 public:
  explicit SyslogSender(std::string path = kSyslogSocket) : path_(std::move(path)) {}
  ~SyslogSender();
  void send(int level, std::string_view text);

 private:
  bool connect_socket();

  std::string path_;
  int fd_ = -1;
  bool warned_ = false;
};
