// The descriptor owner: every close goes through the host.
#include "common/fd.h"

#include "common/host.h"

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    int ignored = 0;
    close(&ignored);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  int ignored = 0;
  close(&ignored);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool Fd::close(int* err) {
  if (fd_ < 0) return true;
  return host().close_file(release(), err);
}
