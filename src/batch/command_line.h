#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vespalun::batch {

// What the command line asks for.
struct Options {
  enum Action { convert, help, version };
  Action action = convert;
  bool recursive = false;
  bool null_separated = false;
  std::vector<std::string> lists;     // --files-from, in order; "-" is standard input
  std::optional<std::string> output;  // -o
  std::optional<unsigned> jobs;       // -j; the processors where not given
  std::vector<std::string> paths;
};

// The options and paths of arguments (the program's name left out), GNU style: short options
// bundled (-r0j4), an option's value in the same argument or the next, options among the paths,
// "--" ending them. Returns nothing and says why in problem where the command line is wrong.
// windows takes "/?" for --help.
std::optional<Options> parse_command_line(const std::vector<std::string>& arguments,
                                          bool windows, std::string& problem);

}  // namespace vespalun::batch
