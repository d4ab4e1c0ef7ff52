// SHA-256 through libcrypto.
#include "common/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <memory>

#include "common/fd.h"
#include "common/host.h"

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

std::string hex_of(const unsigned char* bytes, unsigned int size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xf]);
  }
  return hex;
}

// Feeds the open regular file into ctx; false on a read error.
bool digest_file(int fd, EVP_MD_CTX* ctx) {
  char buffer[65536];
  int err = 0;
  long n;
  while ((n = host().read_some(fd, buffer, sizeof buffer, &err)) > 0)
    if (!EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n))) return false;
  return n == 0;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr)) return "";
  return hex_of(digest, size);
}

std::optional<std::string> file_sha256(const std::string& path) {
  int err = 0;
  // Non-blocking, so that a pipe put in the catalogue's place cannot hold the run.
  Fd fd(host().open_file(path, O_RDONLY | O_NONBLOCK, 0, &err));
  if (!fd) return std::nullopt;
  struct stat st;
  Digest ctx(EVP_MD_CTX_new());
  bool ok = host().file_status(fd.get(), &st, &err) && S_ISREG(st.st_mode) && ctx &&
            EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) && digest_file(fd.get(), ctx.get());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok || !EVP_DigestFinal_ex(ctx.get(), digest, &size)) return std::nullopt;
  return hex_of(digest, size);
}
