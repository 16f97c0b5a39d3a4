// SHA-256 (FIPS 180-4), for the digest of the policy module a run loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zoral::app {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest of everything given, as 64 lowercase hexadecimal digits. Call once.
  std::string HexDigest();

 private:
  void Block(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes given
};

// The SHA-256 of the file at `path`, in hexadecimal. Throws StorageError when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace zoral::app
