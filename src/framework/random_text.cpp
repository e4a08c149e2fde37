#include "framework/random_text.hpp"

#include <random>

namespace qv::framework {

std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // std::random_device reads the kernel's random source on this platform.
  std::random_device device;
  std::string text;
  text.reserve(bytes * 2);
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    if (i % 4 == 0) word = device();
    const unsigned byte = (word >> ((i % 4) * 8)) & 0xFF;
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

}  // namespace qv::framework
