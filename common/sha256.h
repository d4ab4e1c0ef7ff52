// SHA-256 (FIPS 180-4) of a byte string, for the bundle's optional SHA256SUMS.
#pragma once

#include <string>
#include <string_view>

/// The digest of data as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string sha256_hex(std::string_view data);
