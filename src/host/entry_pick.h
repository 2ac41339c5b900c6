#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vespalun::host {

// Whether two names differ at most in the case of the letters a-z, as DOS names are the same.
inline bool same_but_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The entry of a directory that a typed name picks, offered the directory's entries one by one:
// its exact spelling, else the first (in byte order) that differs from it only in the case of
// the letters a-z, else the name itself.
class EntryPick {
 public:
  explicit EntryPick(std::string name) : name_(std::move(name)) {}

  void offer(std::string_view entry) {
    if (exact_ || !same_but_case(entry, name_)) return;
    exact_ = entry == name_;
    if (exact_ || !found_ || entry < best_) {
      best_ = entry;
      found_ = true;
    }
  }

  const std::string& picked() const { return found_ ? best_ : name_; }

 private:
  std::string name_;
  std::string best_;
  bool found_ = false;
  bool exact_ = false;
};

}  // namespace vespalun::host
