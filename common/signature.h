// Public keys and detached signatures, through libcrypto: the keys installed on this machine,
// and whether one of them signed a text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

/// A public key file holds at most this many bytes (an RSA key of 16384 bits is about 3 KiB).
inline constexpr size_t kMaxKeyFileBytes = size_t{64} << 10;

/// RSA keys shorter than this are refused.
inline constexpr int kMinRsaBits = 2048;

/// A public key that signatures are accepted by.
struct PublicKey {
  std::string file;         // where it was read from
  std::string fingerprint;  // SHA-256 of its DER form (SubjectPublicKeyInfo), hexadecimal
  std::shared_ptr<evp_pkey_st> key;
};

/// Reads one public key in PEM form: Ed25519, Ed448, RSA of at least kMinRsaBits, or ECDSA.
/// False with the reason.
bool parse_public_key(std::string_view pem, PublicKey* key, std::string* why);

/// Whether signature is key's over data: Ed25519 and Ed448 sign the data itself, RSA
/// (PKCS #1 v1.5) and ECDSA its SHA-256.
bool signature_verifies(const PublicKey& key, std::string_view data, std::string_view signature);

/// The keys installed in host().keys_directory().
struct KeyRing {
  /// The directory holds at least one entry, usable or not: signatures are required.
  bool installed = false;
  std::vector<PublicKey> keys;
  /// Each entry that is not used, with the reason.
  std::vector<std::string> unusable;
  /// Why the directory, or one above it, fails the trust rule; then no key in it is used.
  std::string untrusted;
};

/// Reads every entry of host().keys_directory() whose name does not start with ".": each must
/// pass the trust rule (a regular file of root or the running user that nobody else can write,
/// in directories alike) and hold one public key. A missing directory installs no key.
KeyRing read_installed_keys();

/// The first key of ring that verifies signature over data, or nullptr.
const PublicKey* verifying_key(const KeyRing& ring, std::string_view data,
                               std::string_view signature);

/// Reads the whole regular file open on fd, at most max_bytes; false with the reason.
bool read_bounded(int fd, size_t max_bytes, std::string* text, std::string* why);
