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

// A run is refused only where the reserve cannot be had: another run giving up the reserve
// between the look and the answer never refuses this one.
bool keep_memory_reserve() {
  std::set_new_handler(give_up_reserve);
  if (reserve.load() != nullptr) return true;
  void* kept = std::malloc(kReserveBytes);
  if (kept == nullptr) return reserve.load() != nullptr;
  void* none = nullptr;
  if (!reserve.compare_exchange_strong(none, kept)) std::free(kept);
  return true;
}

}  // namespace vespalun::host
