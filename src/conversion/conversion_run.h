#pragma once

namespace vespalun {

// The whole run, from the prompt to the closing messages; returns the exit status.
int run_conversion();

}  // namespace vespalun
