// Public keys and detached signatures through libcrypto's EVP interface; no cryptography of
// zomek's own.
#include "common/signature.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/libcrypto.h"
#include "common/sha256.h"
#include "common/trusted_files.h"

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { libcrypto()->BIO_free(bio); }
};
struct VerifyDeleter {
  void operator()(EVP_MD_CTX* ctx) const { libcrypto()->EVP_MD_CTX_free(ctx); }
};

// Moves text into *why and returns false, so callers can end with return fail(...).
bool fail(std::string text, std::string* why) {
  *why = std::move(text);
  return false;
}

// With der pointing to nullptr, i2d_PUBKEY allocates the DER buffer itself; it is freed after
// hashing. An empty result is treated as a failure by parse_public_key.
std::string der_fingerprint(const Libcrypto& crypto, EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int size = crypto.i2d_PUBKEY(key, &der);
  if (size <= 0) return "";
  std::string digest = sha256_hex({reinterpret_cast<const char*>(der), static_cast<size_t>(size)});
  crypto.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
  return digest;
}

// The kinds of key accepted, with the digest each signs through (none: the data itself).
bool accepted_kind(const Libcrypto& crypto, EVP_PKEY* key, std::string* why) {
  switch (crypto.EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
    case EVP_PKEY_EC:
      return true;
    case EVP_PKEY_RSA:
      // A 1024-bit key gives "an RSA key of 1024 bits; at least 2048 are required".
      if (crypto.EVP_PKEY_get_bits(key) >= kMinRsaBits) return true;
      return fail(strformat("an RSA key of %d bits; at least %d are required",
                            crypto.EVP_PKEY_get_bits(key), kMinRsaBits),
                  why);
    default:
      return fail("not an Ed25519, Ed448, RSA or ECDSA key", why);
  }
}

// EVP_DigestVerifyInit takes no digest for Ed25519 and Ed448, which sign the data in one pass;
// ECDSA and RSA verify over SHA-256.
const EVP_MD* signed_digest(const Libcrypto& crypto, EVP_PKEY* key) {
  int kind = crypto.EVP_PKEY_get_base_id(key);
  return kind == EVP_PKEY_ED25519 || kind == EVP_PKEY_ED448 ? nullptr : crypto.EVP_sha256();
}

std::string entry_path(const std::string& dir, const std::string& name) {
  // "/keys" and "/keys/" with "a.pub" both give "/keys/a.pub".
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One entry of the keys directory, read under the trust rule.
bool read_key_file(const std::string& path, PublicKey* key, std::string* why) {
  std::string warning;
  OpenError err;
  Fd fd(open_trusted_input(path, false, &warning, &err));
  // A refusal's text is used as it stands; any other open error gets the path put in front.
  if (!fd) return fail(err.refused ? err.text : path + ": " + err.text, why);
  std::string text;
  // *why is rebuilt with the path in front, so the reason in the ring names the file.
  if (!read_bounded(fd.get(), kMaxKeyFileBytes, &text, why)) return fail(path + ": " + *why, why);
  if (!parse_public_key(text, key, why)) return fail(path + ": " + *why, why);
  key->file = path;
  return true;
}

}  // namespace

// Reading stops as soon as the text passes max_bytes: exactly max_bytes is accepted, one byte more
// fails.
bool read_bounded(int fd, size_t max_bytes, std::string* text, std::string* why) {
  text->clear();
  char buffer[65536];
  long n;
  int err = 0;
  while ((n = host().read_some(fd, buffer, sizeof buffer, &err)) > 0) {
    text->append(buffer, static_cast<size_t>(n));
    if (text->size() > max_bytes) return fail(strformat("larger than %zu bytes", max_bytes), why);
  }
  // End of file gives true; a negative count fails with the reason taken from err.
  return n == 0 || fail(strformat("cannot be read (%s)", strerror(err)), why);
}

bool parse_public_key(std::string_view pem, PublicKey* key, std::string* why) {
  // A plain text search done before any parsing: the words anywhere in the text refuse it.
  if (pem.find("PRIVATE KEY") != std::string_view::npos)
    return fail("holds a private key; install only the public key (openssl pkey -pubout)", why);
  const Libcrypto* crypto = libcrypto();
  if (!crypto) return fail(std::string(kLibcryptoSoname) + " cannot be loaded", why);
  std::unique_ptr<BIO, BioDeleter> bio(
      crypto->BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* read =
      bio ? crypto->PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  // Clears the error queue left by a failed read, so it does not linger into later libcrypto
  // calls.
  crypto->ERR_clear_error();
  if (!read) return fail("not a public key in PEM form", why);
  // Owns the key from here on, so every early return below frees it; key->key is set only after
  // all checks pass.
  std::shared_ptr<evp_pkey_st> owned(read, crypto->EVP_PKEY_free);
  if (!accepted_kind(*crypto, read, why)) return false;
  key->fingerprint = der_fingerprint(*crypto, read);
  if (key->fingerprint.empty()) return fail("its fingerprint cannot be computed", why);
  key->key = std::move(owned);
  return true;
}

// A key holds libcrypto's object: libcrypto was loaded to read it.
bool signature_verifies(const PublicKey& key, std::string_view data, std::string_view signature) {
  if (!key.key) return false;
  const Libcrypto& crypto = *libcrypto();
  std::unique_ptr<EVP_MD_CTX, VerifyDeleter> ctx(crypto.EVP_MD_CTX_new());
  EVP_PKEY* pkey = key.key.get();
  // Only a return of exactly 1 counts as verified; 0 and negative results both mean no.
  bool verified =
      ctx &&
      crypto.EVP_DigestVerifyInit(ctx.get(), nullptr, signed_digest(crypto, pkey), nullptr, pkey) ==
          1 &&
      crypto.EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                              signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                              data.size()) == 1;
  // Cleared whether or not verification succeeded, for the same reason as in parse_public_key.
  crypto.ERR_clear_error();
  return verified;
}

KeyRing read_installed_keys() {
  KeyRing ring;
  std::string dir = host().keys_directory();
  struct stat st;
  int error = 0;
  // Only ENOENT means no directory; any other status error goes on to the trust check with
  // signatures required.
  if (!host().link_status(dir, &st, &error) && error == ENOENT) return ring;
  // Set before the checks, so an untrusted or unreadable directory still requires signatures while
  // giving no key.
  ring.installed = true;
  std::vector<std::string> failures;
  if (!check_trusted_path(dir, TrustedKind::kDirectory, &failures)) {
    ring.untrusted = failures.front();
    return ring;
  }
  std::vector<std::string> names;
  if (!host().list_directory(dir, &names, &error)) {
    ring.untrusted = strformat("%s cannot be read (%s)", dir.c_str(), strerror(error));
    return ring;
  }
  // Sorting puts keys and reasons in name order and makes the key that verifying_key finds first
  // the same on every run.
  std::sort(names.begin(), names.end());
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) { return name.front() == '.'; }),
              names.end());
  // A directory holding only hidden entries counts as no key installed.
  ring.installed = !names.empty();
  for (const std::string& name : names) {
    PublicKey key;
    std::string why;
    if (read_key_file(entry_path(dir, name), &key, &why))
      ring.keys.push_back(std::move(key));
    else
      ring.unusable.push_back(why);
  }
  return ring;
}

const PublicKey* verifying_key(const KeyRing& ring, std::string_view data,
                               std::string_view signature) {
  // The first key in name order that verifies wins.
  for (const PublicKey& key : ring.keys)
    if (signature_verifies(key, data, signature)) return &key;
  return nullptr;
}
