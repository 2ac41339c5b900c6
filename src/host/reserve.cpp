#include "host/reserve.h"

#include <cstdlib>
#include <new>

namespace vespalun::host {
namespace {

// Enough for an exception and its unwinding, many times over.
constexpr std::size_t kReserveBytes = 64 * 1024;
void* reserve = nullptr;

void give_up_reserve() {
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

bool keep_memory_reserve() {
  if (reserve == nullptr) reserve = std::malloc(kReserveBytes);
  std::set_new_handler(give_up_reserve);
  return reserve != nullptr;
}

}  // namespace vespalun::host
