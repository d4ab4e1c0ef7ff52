// libcrypto loaded at run time.
#include "common/libcrypto.h"

#include <string>

#include "common/output.h"
#include "common/run_time_library.h"

namespace {

#define ZOMEK_BIND(name) library.bind(#name, &loaded->name)

bool bind_all(RunTimeLibrary& library, Libcrypto* loaded) {
  // The chain stops at the first bind that returns false, so the fields after it are left unset
  // and load falls through to report the library's error.
  return ZOMEK_BIND(BIO_free) && ZOMEK_BIND(BIO_new_mem_buf) && ZOMEK_BIND(CRYPTO_free) &&
         ZOMEK_BIND(ERR_clear_error) && ZOMEK_BIND(EVP_Digest) && ZOMEK_BIND(EVP_DigestFinal_ex) &&
         ZOMEK_BIND(EVP_DigestInit_ex) && ZOMEK_BIND(EVP_DigestUpdate) &&
         ZOMEK_BIND(EVP_DigestVerify) && ZOMEK_BIND(EVP_DigestVerifyInit) &&
         ZOMEK_BIND(EVP_MD_CTX_free) && ZOMEK_BIND(EVP_MD_CTX_new) && ZOMEK_BIND(EVP_PKEY_free) &&
         ZOMEK_BIND(EVP_PKEY_get_base_id) && ZOMEK_BIND(EVP_PKEY_get_bits) &&
         ZOMEK_BIND(EVP_sha256) && ZOMEK_BIND(PEM_read_bio_PUBKEY) && ZOMEK_BIND(i2d_PUBKEY);
}

#undef ZOMEK_BIND

const Libcrypto* load() {
  // Both statics live for the whole process, so the function pointers bound into loaded stay
  // usable after load returns.
  static RunTimeLibrary library(kLibcryptoSoname);
  static Libcrypto loaded;
  if (bind_all(library, &loaded)) return &loaded;
  output().err("zomek: " + library.error() +
               "; no SHA-256 digest or signature can be checked in this run\n");
  return nullptr;
}

}  // namespace

const Libcrypto* libcrypto() {
  // A function-local static runs load at most once, so a failed load stays nullptr for the rest of
  // the run and its message is printed once.
  static const Libcrypto* loaded = load();
  return loaded;
}
