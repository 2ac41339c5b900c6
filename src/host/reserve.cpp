#include "host/reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vespalun::host {
namespace {

// Enough for an exception and its unwinding, many times over.
constexpr std::size_t kReserveBytes = 64 * 1024;
// Atomic: runs on several threads give it up and keep it again each on their own.
std::atomic<void*> reserve{nullptr};

void give_up_reserve() {
  std::free(reserve.exchange(nullptr));
  throw std::bad_alloc();
}

}  // namespace

bool keep_memory_reserve() {
  if (reserve.load() == nullptr) {
    void* kept = std::malloc(kReserveBytes);
    void* none = nullptr;
    if (kept != nullptr && !reserve.compare_exchange_strong(none, kept)) std::free(kept);
  }
  std::set_new_handler(give_up_reserve);
  return reserve.load() != nullptr;
}

}  // namespace vespalun::host
