// Test helpers: key pairs made and files signed by the openssl commands the README shows.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

#include "common/test_files.h"

namespace signing_test {

/// One kind of key: the arguments of "openssl genpkey", and the command that signs with it
/// (KEY, IN and OUT filled in).
struct KeyKind {
  const char* name;
  const char* genpkey;
  const char* sign;
};

inline constexpr char kRawSign[] = "openssl pkeyutl -sign -rawin -inkey KEY -in IN -out OUT";
inline constexpr char kDigestSign[] = "openssl dgst -sha256 -sign KEY -out OUT IN";

inline constexpr KeyKind kEd25519 = {"ed25519", "-algorithm ed25519", kRawSign};
inline constexpr KeyKind kKinds[] = {
    kEd25519,
    {"ed448", "-algorithm ed448", kRawSign},
    {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", kDigestSign},
    {"ecdsa", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", kDigestSign},
};

inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

/// Makes dir/NAME.pem (private) and dir/NAME.pub (public), NAME the kind's unless given.
inline bool make_key(const std::string& dir, const KeyKind& kind, std::string name = "") {
  std::string base = dir + "/" + (name.empty() ? kind.name : name);
  return shell("openssl genpkey " + std::string(kind.genpkey) + " -out " + base +
               ".pem 2>/dev/null") &&
         shell("openssl pkey -in " + base + ".pem -pubout -out " + base + ".pub");
}

/// Signs file into file.sig with dir/NAME.pem; the signature, empty when signing failed.
inline std::string sign(const std::string& dir, const KeyKind& kind, const std::string& file,
                        std::string name = "") {
  std::string command = kind.sign;
  std::string key = dir + "/" + (name.empty() ? kind.name : name) + ".pem";
  for (auto [mark, value] :
       {std::pair<std::string, std::string>{"KEY", key}, {"IN", file}, {"OUT", file + ".sig"}})
    command.replace(command.find(mark), mark.size(), value);
  if (!shell(command)) return "";
  return read_text_file(file + ".sig");
}

}  // namespace signing_test
