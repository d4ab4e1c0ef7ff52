// Tests of public keys and signatures, with keys made and texts signed by the openssl commands
// the README shows; and of the keys directory under the trust rule.
#include "common/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/host_fake.h"
#include "common/signing_test_support.h"
#include "common/test_files.h"

namespace {

namespace fs = std::filesystem;

using namespace signing_test;

// sha256sum prints "HEX  -", so the text up to the first space is the digest; without a space, the
// whole text.
std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

class Signatures : public testing::Test {
 protected:
  ScratchDir dir_;
};

// Keys are made in kKinds order, so each kind's signature is also tried against the previous
// kind's key.
TEST_F(Signatures, EachKindOfKeyVerifiesItsOwnSignatureOnly) {
  std::string sums = dir_.path("SHA256SUMS");
  std::ofstream(sums) << "0123  NICFWData.xml\n";
  std::string text = read_text_file(sums);
  PublicKey previous;
  for (const KeyKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(make_key(dir_.path(), kind));
    std::string signature = sign(dir_.path(), kind, sums);
    ASSERT_FALSE(signature.empty());
    PublicKey key;
    std::string why;
    ASSERT_TRUE(parse_public_key(read_text_file(dir_.path(kind.name) + ".pub"), &key, &why)) << why;
    EXPECT_TRUE(signature_verifies(key, text, signature));
    std::string changed = text;
    // Changes the leading '0' of the sums line to '1', one byte of the signed text.
    changed[0] = '1';
    EXPECT_FALSE(signature_verifies(key, changed, signature));
    std::string damaged = signature;
    // Flips the lowest bit of the middle byte of the signature.
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_FALSE(signature_verifies(key, text, damaged));
    EXPECT_FALSE(signature_verifies(key, text, ""));
    // Skipped on the first kind, whose previous key holds no object.
    if (previous.key) {
      EXPECT_FALSE(signature_verifies(previous, text, signature));
    }
    // The fingerprint is the one the README's command shows.
    std::string shown = dir_.path("fingerprint");
    // The fingerprint must match openssl's DER output hashed by sha256sum, as a user would compute
    // it.
    ASSERT_TRUE(shell("openssl pkey -pubin -in " + dir_.path(kind.name) +
                      ".pub -outform DER | sha256sum > " + shown));
    EXPECT_EQ(key.fingerprint, first_word(read_text_file(shown)));
    previous = key;
  }
}

TEST_F(Signatures, KeysThatAreRefused) {
  ASSERT_TRUE(shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
                    dir_.path("weak.pem") + " 2>/dev/null"));
  ASSERT_TRUE(shell("openssl pkey -in " + dir_.path("weak.pem") + " -pubout -out " +
                    dir_.path("weak.pub")));
  // ed25519.pem, the private half, supplies the private-key case below.
  ASSERT_TRUE(make_key(dir_.path(), kKinds[0]));
  struct Case {
    std::string text;
    std::string why;
  } cases[] = {
      {read_text_file(dir_.path("weak.pub")),
       "an RSA key of 1024 bits; at least 2048 are required"},
      {read_text_file(dir_.path("ed25519.pem")),
       "holds a private key; install only the public key (openssl pkey -pubout)"},
      {"", "not a public key in PEM form"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "not a public key in PEM form"},
  };
  // Each case checks the exact reason, not just the refusal.
  for (const Case& c : cases) {
    PublicKey key;
    std::string why;
    EXPECT_FALSE(parse_public_key(c.text, &key, &why));
    EXPECT_EQ(why, c.why);
  }
}

class InstalledKeys : public testing::Test {
 protected:
  // Points the fake host at keys_ without creating it, so each test decides whether the directory
  // exists. Makes an Ed25519 and an ECDSA pair.
  void SetUp() override {
    keys_ = dir_.path("keys");
    host_.fake.keys_dir = keys_;
    ASSERT_TRUE(make_key(dir_.path(), kKinds[0]));
    ASSERT_TRUE(make_key(dir_.path(), kKinds[3]));
  }

  // Copies first, then sets the mode, so the copy's mode is exactly the one the test asks for.
  void install(const std::string& name, const std::string& from, mode_t mode = 0644) {
    fs::copy_file(from, keys_ + "/" + name);
    ASSERT_EQ(chmod((keys_ + "/" + name).c_str(), mode), 0);
  }

  ScratchDir dir_;
  std::string keys_;
  ScopedFakeHost host_;
};

// Neither a missing directory nor one holding only a hidden file installs anything.
TEST_F(InstalledKeys, NoDirectoryOrAnEmptyOneInstallsNone) {
  KeyRing ring = read_installed_keys();
  EXPECT_FALSE(ring.installed);
  ASSERT_EQ(mkdir(keys_.c_str(), 0755), 0);
  std::ofstream(keys_ + "/.hidden") << "x";
  ring = read_installed_keys();
  EXPECT_FALSE(ring.installed);
  EXPECT_TRUE(ring.keys.empty());
  EXPECT_TRUE(ring.untrusted.empty());
}

// In name order, README (upper case sorts first), ecdsa.pem, private.pem, site.pub, writable.pub;
// two become keys and three are unusable, in that same order.
TEST_F(InstalledKeys, UsableKeysAreReadAndTheOthersSaid) {
  ASSERT_EQ(mkdir(keys_.c_str(), 0755), 0);
  install("site.pub", dir_.path("ed25519.pub"));
  install("ecdsa.pem", dir_.path("ecdsa.pub"));
  // Mode 0600 passes the trust rule, so this entry is refused for its content.
  install("private.pem", dir_.path("ed25519.pem"), 0600);
  // Mode 0666 fails the trust rule before its content is read.
  install("writable.pub", dir_.path("ecdsa.pub"), 0666);
  std::ofstream(keys_ + "/README") << "site keys\n";
  KeyRing ring = read_installed_keys();
  EXPECT_TRUE(ring.installed);
  ASSERT_EQ(ring.keys.size(), 2u);
  EXPECT_EQ(ring.keys[0].file, keys_ + "/ecdsa.pem");
  EXPECT_EQ(ring.keys[1].file, keys_ + "/site.pub");
  ASSERT_EQ(ring.unusable.size(), 3u);
  EXPECT_EQ(ring.unusable[0], keys_ + "/README: not a public key in PEM form");
  EXPECT_EQ(ring.unusable[1], keys_ +
                                  "/private.pem: holds a private key; install only the "
                                  "public key (openssl pkey -pubout)");
  EXPECT_NE(ring.unusable[2].find("writable.pub (owner uid"), std::string::npos);
  EXPECT_NE(ring.unusable[2].find("is writable by group or others"), std::string::npos);
}

TEST_F(InstalledKeys, AnUntrustedDirectoryIsUsedForNothingButStillRequiresSignatures) {
  ASSERT_EQ(mkdir(keys_.c_str(), 0755), 0);
  install("site.pub", dir_.path("ed25519.pub"));
  // A world-writable directory fails the trust rule: no key is read, yet installed stays true.
  ASSERT_EQ(chmod(keys_.c_str(), 0777), 0);
  KeyRing ring = read_installed_keys();
  EXPECT_TRUE(ring.installed);
  EXPECT_TRUE(ring.keys.empty());
  EXPECT_NE(ring.untrusted.find(keys_ + " (owner uid"), std::string::npos);
  // Not a directory at all: the same.
  fs::remove_all(keys_);
  std::ofstream(keys_) << "x";
  ring = read_installed_keys();
  EXPECT_TRUE(ring.installed);
  EXPECT_NE(ring.untrusted.find("is not a directory"), std::string::npos);
}

TEST_F(InstalledKeys, TheKeyThatVerifies) {
  ASSERT_EQ(mkdir(keys_.c_str(), 0755), 0);
  install("a.pub", dir_.path("ecdsa.pub"));
  install("b.pub", dir_.path("ed25519.pub"));
  std::string sums = dir_.path("SHA256SUMS");
  std::ofstream(sums) << "text\n";
  KeyRing ring = read_installed_keys();
  // Signed with the Ed25519 key: a.pub (ECDSA) is tried first and fails, b.pub verifies.
  const PublicKey* key = verifying_key(ring, "text\n", sign(dir_.path(), kKinds[0], sums));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->file, keys_ + "/b.pub");
  // The same signature over other text verifies with neither key.
  EXPECT_EQ(verifying_key(ring, "other\n", sign(dir_.path(), kKinds[0], sums)), nullptr);
}

}  // namespace
