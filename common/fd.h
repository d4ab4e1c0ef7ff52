// A file descriptor with one owner, closed through the host when the owner goes.
#pragma once

/// Move-only owner of an open descriptor (or of none: -1).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  /// Closes, ignoring the error: call close() where the error matters.
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Hands the descriptor over to the caller, who closes it.
  int release();
  /// Closes now; false with the errno in *err (a write may first fail here, as on NFS).
  bool close(int* err);

 private:
  int fd_ = -1;
};
