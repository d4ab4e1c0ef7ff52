// Tests of libraries opened at run time: what a run says when one is missing or too old.
#include "common/run_time_library.h"

#include <gtest/gtest.h>

namespace {

TEST(RunTimeLibrary, AMissingLibraryIsNamedAndNotRetried) {
  RunTimeLibrary library("libzomek-missing.so.9");
  EXPECT_FALSE(library.open());
  EXPECT_EQ(library.error().rfind("libzomek-missing.so.9 cannot be loaded: ", 0), 0u)
      << library.error();
  void (*function)() = nullptr;
  EXPECT_FALSE(library.bind("anything", &function));
  EXPECT_EQ(function, nullptr);
}

TEST(RunTimeLibrary, AMissingFunctionIsNamed) {
  RunTimeLibrary library("libc.so.6");
  size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(library.bind("strlen", &length));
  EXPECT_EQ(length("four"), 4u);
  int (*absent)() = nullptr;
  EXPECT_FALSE(library.bind("EVP_sha256", &absent));
  EXPECT_EQ(library.error(),
            "libc.so.6 has no EVP_sha256: another version than zomek was built for");
}

}  // namespace
