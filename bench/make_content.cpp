// Writes a tape image of one repeated content, and the disk image its conversion must give
// (by the tests' byte-at-a-time model of the format).
// Usage: vespalun_make_content CONTENT SIZE TAPE EXPECTED   (SIZE in MiB)
//   CONTENT: full-blocks, one-byte-blocks, ff, ff00, ffff00, ffffff0100, ffffff01,
//            ffffff01ffffff013c, random
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/tape_model.h"

namespace {

bool write_all(const char* path, const std::string& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::string unit_of(const std::string& content) {
  if (content == "ff") return "\xFF";
  if (content == "ff00") return std::string("\xFF\x00", 2);
  if (content == "ffff00") return std::string("\xFF\xFF\x00", 3);
  if (content == "ffffff0100") return std::string("\xFF\xFF\xFF\x01\x00", 5);
  if (content == "ffffff01") return "\xFF\xFF\xFF\x01";
  if (content == "ffffff01ffffff013c") return "\xFF\xFF\xFF\x01\xFF\xFF\xFF\x01\x3C";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CONTENT SIZE TAPE EXPECTED\n", argv[0]);
    return 2;
  }
  const std::string content = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  std::string tape;
  tape.reserve(size + 16);
  if (content == "random") {
    std::mt19937_64 random(1);
    // Each word low byte first, so that every machine writes the same tape.
    while (tape.size() < size) {
      std::uint64_t word = random();
      for (int i = 0; i < 8; ++i, word >>= 8) tape += static_cast<char>(word);
    }
  } else if (content == "full-blocks") {
    // Data blocks of 256 bytes each, back to back: the usual make of a tape.
    for (unsigned i = 0; tape.size() < size; ++i) {
      tape += std::string("\xFF\xFF\xFF\x01\x3C\x01\x00", 7);
      for (int j = 0; j < 256; ++j) tape += static_cast<char>(i + j);
      tape += static_cast<char>(i);
    }
  } else if (content == "one-byte-blocks") {
    // Data blocks of one byte each, back to back, the payload and trailer counting up.
    for (unsigned i = 0; tape.size() < size; ++i) {
      tape += "\xFF\xFF\xFF\x01\x3C\x01\x01";
      tape += static_cast<char>(i);
      tape += static_cast<char>(i >> 8);
    }
  } else {
    const std::string unit = unit_of(content);
    if (unit.empty()) {
      std::fprintf(stderr, "unknown content %s\n", content.c_str());
      return 2;
    }
    while (tape.size() < size) tape += unit;
  }
  tape.resize(size);
  if (!write_all(argv[3], tape) ||
      !write_all(argv[4], vespalun::testing::reference_image(tape))) {
    std::perror("cannot write the output files");
    return 1;
  }
  return 0;
}
