// Libraries that only some runs need, opened with dlopen at their first use so that the other
// runs (-c, --version, -h) do not pay for loading and relocating them.
#pragma once

#include <string>

/// A shared library opened at its first use; the handle is kept until the process ends.
class RunTimeLibrary {
 public:
  explicit RunTimeLibrary(const char* soname) : soname_(soname) {}

  /// Opens the library, once; false when it cannot be loaded (error() says why).
  bool open();
  /// The address of the named symbol, or nullptr (error() says which is missing).
  void* symbol(const char* name);
  /// Binds slot to the named function; false when it is missing.
  template <typename Function>
  bool bind(const char* name, Function* slot) {
    *slot = reinterpret_cast<Function>(symbol(name));
    return *slot != nullptr;
  }

  const char* soname() const { return soname_; }
  const std::string& error() const { return error_; }

 private:
  const char* soname_;
  void* handle_ = nullptr;
  bool tried_ = false;
  std::string error_;
};
