// The bytes of tape images and of what a run writes: plain data, for every test.
#include "support/tape_bytes.h"

namespace vespalun::testing {

std::string lead_in(std::size_t count) { return std::string(count, '\xFF'); }

std::string block(std::uint8_t type, std::string_view payload, std::uint8_t trailer,
                  std::size_t lead_in_length) {
  // With fewer than three 0xFF bytes, the model's state table never reaches the state that accepts
  // 0x01, so the block goes unrecognised unless 0xFF bytes already precede it.
  std::string bytes = lead_in(lead_in_length);
  bytes += '\x01';
  bytes += '\x3C';
  bytes += static_cast<char>(type);
  // Callers keep payloads to 1 to 256 bytes: an empty one also writes 0, which readers take as
  // 256, and 300 would write 44.
  bytes += static_cast<char>(payload.size() == 256 ? 0 : payload.size());
  bytes += payload;
  bytes += static_cast<char>(trailer);
  return bytes;
}

std::string bytes_of(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes += static_cast<char>(value);
  return bytes;
}

std::string prompt() { return "Nom du fichier sans extension : "; }

std::string completion() {
  return "\r\nConversion terminee\r\nMerci d'avoir utilise MIRABELL\r\n";
}

std::string report_row(std::string_view message, std::string_view location) {
  return "\r\n" + std::string(message) + " in module VESPALUN at address " +
         std::string(location) + "\r\n";
}

std::string typed() { return prompt() + "game\r\n"; }

// Both parts bring their own CR LF, so an empty line separates the accepted name from the report.
std::string row(std::string_view message, std::string_view location) {
  return typed() + report_row(message, location);
}

}  // namespace vespalun::testing
