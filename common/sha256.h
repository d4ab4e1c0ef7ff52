// SHA-256 digests, as lower-case hexadecimal text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The SHA-256 of data in 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

/// The SHA-256 of a whole file read through the host; nullopt when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path);

/// The SHA-256 of the regular file open on fd, read from that descriptor from its start. Each
/// path is hashed once per run while the file's device, inode, size and modification time stay
/// the same; nullopt when it cannot be read.
std::optional<std::string> cached_file_sha256(const std::string& path, int fd);

/// Forgets what cached_file_sha256 keeps: a new run hashes again.
void forget_file_digests();
