// Usage: check_lines NUMBER... < LINES
// Checks what quintavel-cli printed: every line a true equation over the NUMBERs, evaluated with
// exact arithmetic (or a sweep's dash line), and the lines strictly in the list's order, so
// sorted and distinct. Prints the number of lines, or the first fault and exits with status 1
// (2 for a NUMBER that is not a whole 32-bit number).
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "../engine/recorder.h"

namespace {

// "      10 = -": a sweep's target that no expression reached.
bool IsDashLine(const std::string& line) {
  const std::size_t eq = line.find(" = -");
  if (eq == std::string::npos || eq + 4 != line.size()) return false;
  std::size_t k = line.find_first_not_of(' ');
  if (k < eq && line[k] == '-') ++k;
  return k < eq && line.find_first_not_of("0123456789", k) == eq;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int32_t> numbers;
  for (int k = 1; k < argc; ++k) {
    // A mistyped number would only make every line look wrong.
    const std::string_view text = argv[k];
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
      std::printf("not a NUMBER: '%s'\n", argv[k]);
      return 2;
    }
    numbers.push_back(number);
  }
  std::string line;
  std::string previous;
  long count = 0;
  while (std::getline(std::cin, line)) {
    ++count;
    std::optional<std::string> fault;
    if (!IsDashLine(line)) fault = quintavel::testing::CheckLine(line, numbers);
    if (!fault && count > 1 && !quintavel::LineLess(previous, line)) {
      fault = "not after the line before it: " + previous;
    }
    if (fault) {
      std::printf("line %ld '%s': %s\n", count, line.c_str(), fault->c_str());
      return 1;
    }
    previous.swap(line);
  }
  std::printf("%ld\n", count);
  return 0;
}
