// libcrypto's functions that zomek calls, resolved at the first digest or signature check:
// most runs never hash a file, and loading libcrypto costs more than the rest of such a run.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

/// The soname zomek loads; the packages depend on the package that ships it.
inline constexpr char kLibcryptoSoname[] = "libcrypto.so.3";

struct Libcrypto {
  decltype(&::BIO_free) BIO_free;
  decltype(&::BIO_new_mem_buf) BIO_new_mem_buf;
  decltype(&::CRYPTO_free) CRYPTO_free;
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::EVP_Digest) EVP_Digest;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
  decltype(&::EVP_DigestVerify) EVP_DigestVerify;
  decltype(&::EVP_DigestVerifyInit) EVP_DigestVerifyInit;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free;
  decltype(&::EVP_PKEY_get_base_id) EVP_PKEY_get_base_id;
  decltype(&::EVP_PKEY_get_bits) EVP_PKEY_get_bits;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::PEM_read_bio_PUBKEY) PEM_read_bio_PUBKEY;
  decltype(&::i2d_PUBKEY) i2d_PUBKEY;
};

/// libcrypto, loaded at the first call. When it cannot be loaded, says so once on standard
/// error and returns nullptr: every digest and signature check then fails, so nothing that
/// must be verified is written.
const Libcrypto* libcrypto();
