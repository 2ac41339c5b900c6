/*
 * Turns the argument list into an Options, or stops at the first argument it cannot accept, with
 * the reason in problem. parse_command_line walks the arguments once, left to right, and maps each
 * long name to a one-letter code, so that both spellings end in the same take_flag or take_value.
 * Those two do not check their letter: the last branch of each takes whatever is left, so unknown
 * options must be turned away before the call.
 */
#include "batch/command_line.h"

#include <charconv>
#include <string_view>

namespace vespalun::batch {
namespace {

// More conversions side by side than this would be a mistyped number.
constexpr unsigned kMostJobs = 4096;

bool take_jobs(std::string_view text, Options& options, std::string& problem) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // from_chars stops at the first character that is no digit, so "4x" reads as 4 but ends short of
  // the text and is refused; a number too large for unsigned comes back as an error.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || jobs == 0 ||
      jobs > kMostJobs) {
    problem = "invalid number of jobs: '" + std::string(text) + "' (1 to " +
              std::to_string(kMostJobs) + ")";
    return false;
  }
  options.jobs = jobs;
  return true;
}

// The option that takes a value, given its value.
bool take_value(char option, std::string_view value, Options& options, std::string& problem) {
  switch (option) {
    case 'o':
      if (value.empty()) {
        problem = "the output folder's name is empty";
        return false;
      }
      // A repeated -o replaces the folder given before, while lists add up.
      options.output = std::string(value);
      return true;
    case 'j':
      return take_jobs(value, options, problem);
    default:  // 'f': --files-from
      if (value.empty()) {
        problem = "the list's name is empty";
        return false;
      }
      options.lists.emplace_back(value);
      return true;
  }
}

struct LongOption {
  std::string_view name;
  char short_name;  // the short option it is; 'f' for --files-from, which has none
  bool takes_value;
};

constexpr LongOption kLongOptions[] = {
    {"recursive", 'r', false}, {"null", '0', false},  {"files-from", 'f', true},
    {"output", 'o', true},     {"jobs", 'j', true},   {"help", 'h', false},
    {"version", 'v', false},
};

bool takes_value(char option) { return option == 'o' || option == 'j'; }

void take_flag(char option, Options& options) {
  switch (option) {
    case 'r':
      options.recursive = true;
      break;
    case '0':
      options.null_separated = true;
      break;
    case 'h':
      options.action = Options::help;
      break;
    default:  // 'v'
      // Help wins in either order: "--help --version" and "--version --help" both show the help.
      if (options.action != Options::help) options.action = Options::version;
      break;
  }
}

}  // namespace

std::optional<Options> parse_command_line(const std::vector<std::string>& arguments,
                                          bool windows, std::string& problem) {
  Options options;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" and an empty argument are too short to be options and count as paths.
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      if (windows && !options_ended && argument == "/?") {
        options.action = Options::help;
        continue;
      }
      options.paths.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument.starts_with("--")) {
      const std::string_view body = argument.substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const LongOption* found = nullptr;
      for (const LongOption& option : kLongOptions) {
        if (option.name == name) found = &option;
      }
      if (found == nullptr) {
        problem = "unknown option '--" + std::string(name) + "'";
        return std::nullopt;
      }
      if (!found->takes_value) {
        if (equals != std::string_view::npos) {
          problem = "option '--" + std::string(name) + "' takes no value";
          return std::nullopt;
        }
        take_flag(found->short_name, options);
        continue;
      }
      std::string_view value;
      if (equals != std::string_view::npos) {
        // "--jobs=" gives an empty value here and does not reach for the next argument.
        value = body.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // Taken whatever it looks like: "--output -r" names a folder "-r". The step of i keeps the
        // loop from reading it again.
        value = arguments[++i];
      } else {
        problem = "option '--" + std::string(name) + "' needs a value";
        return std::nullopt;
      }
      if (!take_value(found->short_name, value, options, problem)) return std::nullopt;
      continue;
    }
    // Short options, bundled; one that takes a value ends the bundle.
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const char option = argument[at];
      if (takes_value(option)) {
        // In "-rj4" the 'j' is at 2 and its value is "4"; in "-rj" nothing is left, so the next
        // argument is the value.
        std::string_view value = argument.substr(at + 1);
        if (value.empty()) {
          if (i + 1 == arguments.size()) {
            problem = std::string("option '-") + option + "' needs a value";
            return std::nullopt;
          }
          value = arguments[++i];
        }
        if (!take_value(option, value, options, problem)) return std::nullopt;
        break;
      }
      // The table's 'f', 'h' and 'v' are codes for long names only, so "-h" is unknown here.
      // Without this test take_flag would take any stray letter for 'v'.
      if (option != 'r' && option != '0' && !(windows && option == '?')) {
        problem = std::string("unknown option '-") + option + "'";
        return std::nullopt;
      }
      take_flag(option == '?' ? 'h' : option, options);
    }
  }
  return options;
}

}  // namespace vespalun::batch
