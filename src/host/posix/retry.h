#pragma once

#include <cerrno>

namespace vespalun::host::posix {

// How often in a row a call may answer EINTR (or EAGAIN, where that means "again") before it is
// given up; the step then fails with its own row, and never loops or hangs.
inline constexpr int kRetryLimit = 64;

// Calls `call` until it answers other than -1 with errno EINTR, at most kRetryLimit times; gives
// back its last answer, errno as that call left it.
template <typename Call>
auto retry_interrupted(Call call) {
  auto answer = call();
  for (int tries = 1; answer == -1 && errno == EINTR && tries < kRetryLimit; ++tries) {
    answer = call();
  }
  return answer;
}

}  // namespace vespalun::host::posix
