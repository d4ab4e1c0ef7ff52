// Tests of the SHA-256 digests: known vectors, and files that cannot be digested.
#include "common/sha256.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/test_files.h"

namespace {

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, OfAFileOnlyWhenItIsARegularFile) {
  ScratchWorkDir dir;
  std::ofstream("catalogue.xml") << "abc";
  EXPECT_EQ(file_sha256("catalogue.xml"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_sha256("missing.xml"), std::nullopt);
  ASSERT_EQ(mkdir("a_directory", 0755), 0);
  EXPECT_EQ(file_sha256("a_directory"), std::nullopt);
  ASSERT_EQ(mkfifo("a_pipe", 0600), 0);
  EXPECT_EQ(file_sha256("a_pipe"), std::nullopt);  // and does not wait for a writer
}

}  // namespace
