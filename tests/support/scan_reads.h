#pragma once

// The reads that the scanner makes of a tape, by the byte-at-a-time model, and what each of them
// must give when it fails: the step that the report names and the blocks returned whole before
// it. The scan reads the tape to its end and is then asked once more, and that call makes a
// read of its own.

#include <cstddef>
#include <string_view>

#include "failure/fatal_error.h"
#include "support/tape_model.h"

namespace vespalun::testing {

inline Step step_of(ModelStep step) {
  constexpr Step kSteps[] = {Step::scan_first_lead_in, Step::scan_second_lead_in,
                             Step::scan_third_lead_in, Step::scan_lead_in, Step::scan_marker,
                             Step::read_header,        Step::read_payload, Step::read_trailer};
  return kSteps[static_cast<int>(step)];
}

struct FailedRead {
  Step where;
  std::size_t complete;  // the blocks returned before it
};

class ScanReads {
 public:
  ScanReads(std::string_view tape, std::size_t buffer_size)
      : trace_(reference_trace(tape)),
        buffer_size_(buffer_size),
        filling_((tape.size() + buffer_size - 1) / buffer_size) {}

  // Those that deliver bytes, a buffer each; those that find none, up to the first end; and the
  // one of the call after that end, in the first state.
  std::size_t count() const { return filling_ + trace_.end_steps.size() + 1; }

  // What read (1 to count()) failing gives.
  FailedRead failing(std::size_t read) const {
    FailedRead failed{Step::scan_first_lead_in, 0};
    if (read <= filling_) {
      const std::size_t at = (read - 1) * buffer_size_;  // the first byte it would deliver
      failed.where = step_of(trace_.byte_steps[at]);
      for (const auto& [bytes, ends] : trace_.complete_after)
        failed.complete += ends == 0 && bytes <= at;
      return failed;
    }
    const std::size_t ends_before = read - 1 - filling_;
    if (ends_before < trace_.end_steps.size())
      failed.where = step_of(trace_.end_steps[ends_before]);
    for (const auto& [bytes, ends] : trace_.complete_after) failed.complete += ends <= ends_before;
    return failed;
  }

 private:
  ModelTrace trace_;
  std::size_t buffer_size_;
  std::size_t filling_;
};

}  // namespace vespalun::testing
