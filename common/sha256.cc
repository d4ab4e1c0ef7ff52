// SHA-256 through libcrypto.
#include "common/sha256.h"

#include <fcntl.h>

#include <map>
#include <memory>

#include "common/fd.h"
#include "common/host.h"
#include "common/libcrypto.h"

namespace {

// The unique_ptr calls this deleter only for a non-null context, so a failed EVP_MD_CTX_new leaves
// nothing to free.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { libcrypto()->EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// Each byte becomes two digits, high nibble first: 0xba gives "ba", so the 32 bytes of a SHA-256
// give 64 digits.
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
bool digest_file(const Libcrypto& crypto, int fd, EVP_MD_CTX* ctx) {
  char buffer[65536];
  int err = 0;
  long n;
  // read_some returns 0 at end of file and a negative count on error; n == 0 afterwards tells a
  // complete read from a failed one. A failing update stops the loop at once.
  while ((n = host().read_some(fd, buffer, sizeof buffer, &err)) > 0)
    if (!crypto.EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n))) return false;
  return n == 0;
}

// Digests from the descriptor's current offset; nullopt when libcrypto is missing or the context,
// init, read or final step fails.
std::optional<std::string> descriptor_sha256(int fd) {
  const Libcrypto* crypto = libcrypto();
  if (!crypto) return std::nullopt;
  Digest ctx(crypto->EVP_MD_CTX_new());
  // The && chain runs digest_file only after a context exists and init succeeded.
  bool ok = ctx && crypto->EVP_DigestInit_ex(ctx.get(), crypto->EVP_sha256(), nullptr) &&
            digest_file(*crypto, fd, ctx.get());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok || !crypto->EVP_DigestFinal_ex(ctx.get(), digest, &size)) return std::nullopt;
  return hex_of(digest, size);
}

// What a digest was computed from: it is reused only for the very same file content.
struct HashedFile {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
  std::string digest;

  // Nanoseconds of the modification time are compared too, so a file rewritten within the same
  // second at another nanosecond is hashed again.
  bool same(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
           modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec;
  }
};

// Keyed by the path exactly as given; a recomputed digest replaces the entry, and only
// forget_file_digests empties the map.
std::map<std::string, HashedFile> g_hashed_files;

}  // namespace

std::string sha256_hex(std::string_view data) {
  const Libcrypto* crypto = libcrypto();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!crypto ||
      !crypto->EVP_Digest(data.data(), data.size(), digest, &size, crypto->EVP_sha256(), nullptr))
    return "";
  return hex_of(digest, size);
}

std::optional<std::string> file_sha256(const std::string& path) {
  int err = 0;
  // Non-blocking, so that a pipe put in the catalogue's place cannot hold the run.
  Fd fd(host().open_file(path, O_RDONLY | O_NONBLOCK, 0, &err));
  if (!fd) return std::nullopt;
  struct stat st;
  // A directory or FIFO is refused here, before any read; the O_NONBLOCK open has already returned
  // without waiting for a writer.
  if (!host().file_status(fd.get(), &st, &err) || !S_ISREG(st.st_mode)) return std::nullopt;
  return descriptor_sha256(fd.get());
}

std::optional<std::string> cached_file_sha256(const std::string& path, int fd) {
  struct stat st;
  int err = 0;
  // The status comes from the open descriptor, not the path, so it describes the very file that
  // would be read.
  if (!host().file_status(fd, &st, &err) || !S_ISREG(st.st_mode)) return std::nullopt;
  auto known = g_hashed_files.find(path);
  if (known != g_hashed_files.end() && known->second.same(st)) return known->second.digest;
  // Rewound because the digest covers the whole file whatever the descriptor's offset; on a cache
  // hit the offset is left as it was.
  if (!host().rewind_file(fd, &err)) return std::nullopt;
  std::optional<std::string> digest = descriptor_sha256(fd);
  // Only a successful digest is remembered, with the status taken before reading.
  if (digest) g_hashed_files[path] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, *digest};
  return digest;
}

void forget_file_digests() { g_hashed_files.clear(); }
