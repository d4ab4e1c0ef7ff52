// Shared libraries opened at run time.
#include "common/run_time_library.h"

#include <dlfcn.h>

bool RunTimeLibrary::open() {
  if (tried_) return handle_ != nullptr;
  tried_ = true;
  // RTLD_NOW: a missing symbol shows here, not as a crash in the middle of a flash.
  handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = std::string(soname_) + " cannot be loaded: " + (why ? why : "unknown error");
  }
  return handle_ != nullptr;
}

void* RunTimeLibrary::symbol(const char* name) {
  if (!open()) return nullptr;
  void* address = dlsym(handle_, name);
  if (!address && error_.empty())
    error_ =
        std::string(soname_) + " has no " + name + ": another version than zomek was built for";
  return address;
}
