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

// As retry_interrupted, and EAGAIN too (a descriptor left non-blocking by another program), with
// `wait` (a poll until it is ready) before each try that follows an EAGAIN. The bound holds for
// both: a poll of a regular file answers at once, and an EAGAIN injected there would spin.
template <typename Call, typename Wait>
auto retry_unavailable(Call call, Wait wait) {
  auto answer = call();
  for (int tries = 1;
       tries < kRetryLimit && answer == -1 && (errno == EINTR || errno == EAGAIN); ++tries) {
    if (errno == EAGAIN) wait();
    answer = call();
  }
  return answer;
}

}  // namespace vespalun::host::posix
