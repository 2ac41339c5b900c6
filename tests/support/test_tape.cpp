// A tape image of data blocks and the disk image that converting it gives, for the test scripts:
// the same block builder as the C++ tests'.
//   vespalun_test_tape TAPE IMAGE PAYLOAD...
// Each PAYLOAD is a data block's: "text:ABC", "bytes:N" (the bytes 0, 1... N-1), or "fill:N:C"
// (N times the character C); with "*K" after it, K such blocks one after the other.
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/tape_bytes.h"

namespace {

std::optional<std::size_t> number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoul(std::string(text));
}

std::optional<std::string> payload_of(std::string_view word) {
  if (word.starts_with("text:")) return std::string(word.substr(5));
  if (word.starts_with("bytes:")) {
    const auto count = number(word.substr(6));
    if (!count) return std::nullopt;
    std::string payload;
    for (std::size_t i = 0; i < *count; ++i) payload += static_cast<char>(i);
    return payload;
  }
  if (word.starts_with("fill:")) {
    const std::string_view rest = word.substr(5);
    const std::size_t colon = rest.find(':');
    const auto count = number(rest.substr(0, colon));
    if (colon == std::string_view::npos || rest.size() != colon + 2 || !count) return std::nullopt;
    return std::string(*count, rest[colon + 1]);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: vespalun_test_tape TAPE IMAGE PAYLOAD...\n";
    return 2;
  }
  std::string tape;
  std::string image;
  for (int i = 3; i < argc; ++i) {
    std::string_view word = argv[i];
    std::size_t times = 1;
    if (const std::size_t star = word.rfind('*'); star != std::string_view::npos) {
      const auto count = number(word.substr(star + 1));
      if (count) {
        times = *count;
        word = word.substr(0, star);
      }
    }
    const auto payload = payload_of(word);
    if (!payload || payload->empty() || payload->size() > 256) {
      std::cerr << "vespalun_test_tape: not a payload of 1 to 256 bytes: " << argv[i] << '\n';
      return 2;
    }
    const std::string one = vespalun::testing::block(1, *payload);
    for (std::size_t k = 0; k < times; ++k) {
      tape += one;
      image += *payload;
    }
  }
  for (const auto& [path, bytes] : {std::pair{argv[1], &tape}, std::pair{argv[2], &image}}) {
    std::ofstream file(path, std::ios::binary);
    if (!(file << *bytes) || !file.flush()) {
      std::cerr << "vespalun_test_tape: cannot write " << path << '\n';
      return 1;
    }
  }
  return 0;
}
