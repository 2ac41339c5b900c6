// Writes a collection of small tape images, named as people name them, and the disk image each
// one's conversion must give.
// Usage: vespalun_make_collection TAPES EXPECTED COUNT SEED [FOLDERS]
//   TAPES/Tape N (SEED).k7 of 1 to 20 blocks each (most of them data blocks, of 1 to 256 bytes,
//   between bytes of filler), and EXPECTED/Tape N (SEED).dsk; with FOLDERS, spread in turn over
//   that many folders of each, "Folder F".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s TAPES EXPECTED COUNT SEED [FOLDERS]\n", argv[0]);
    return 2;
  }
  const unsigned long folders = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0;
  const std::string tapes = argv[1];
  const std::string expected = argv[2];
  const unsigned long count = std::strtoul(argv[3], nullptr, 10);
  const unsigned long seed = std::strtoul(argv[4], nullptr, 10);
  std::mt19937_64 random(seed);
  for (unsigned long i = 0; i < count; ++i) {
    std::string tape;
    std::string image;
    const int blocks = 1 + static_cast<int>(random() % 20);
    for (int b = 0; b < blocks; ++b) {
      const std::size_t length = 1 + random() % 256;
      const bool data = random() % 8 != 0;
      std::string payload(length, '\0');
      for (char& c : payload) c = static_cast<char>(random());
      tape.append(random() % 16, '\x55');
      tape.append(3 + random() % 4, '\xFF');
      tape += '\x01';
      tape += '\x3C';
      tape += static_cast<char>(data ? 1 : 2 + random() % 200);
      tape += static_cast<char>(length == 256 ? 0 : length);
      tape += payload;
      tape += static_cast<char>(random());
      if (data) image += payload;
    }
    std::string name = "Tape " + std::to_string(i) + " (" + std::to_string(seed) + ")";
    if (folders > 0) {
      const std::string folder = "Folder " + std::to_string(i % folders);
      for (const std::string& root : {tapes, expected}) {
        std::error_code ignored;
        std::filesystem::create_directory(root + "/" + folder, ignored);
      }
      name = folder + "/" + name;
    }
    for (const auto& [path, bytes] : {std::pair{tapes + "/" + name + ".k7", &tape},
                                      std::pair{expected + "/" + name + ".dsk", &image}}) {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size() ||
          std::fclose(file) != 0) {
        std::perror(path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
