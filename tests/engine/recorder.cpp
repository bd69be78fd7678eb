/*
 * Builds problems and random inputs, runs the engine into a recording window, and judges result
 * lines by its own arithmetic. CheckLine splits a line at the equals sign, lets the parser
 * evaluate the right side in fractions while collecting the numbers it reads, then compares value
 * and numbers with those expected. The random helpers draw from the caller's generator, so the
 * order of calls affects the values and a fixed seed repeats them.
 */
#include "recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>

#include "rules.h"

namespace quintavel::testing {

Problem MakeProblem(std::vector<std::int32_t> numbers, OperationSet ops) {
  Problem p;
  p.NumberCount = static_cast<int>(numbers.size());
  std::copy(numbers.begin(), numbers.end(), p.Numbers.begin());
  p.Operations = ops;
  return p;
}

OperationSet Ops(std::string_view symbols) {
  OperationSet ops;
  for (char c : symbols) {
    if (c == '+') ops.Addition = true;
    if (c == '*') ops.Multiplication = true;
    if (c == '-') ops.Subtraction = true;
    if (c == '/') ops.Division = true;
  }
  return ops;
}

// Mask 5 = 1 + 4 sets the first and third flags, + and -.
OperationSet OpsFromMask(int mask) {
  return {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
}

// About one draw in six is a special value, one lies in -10..10 and four in 1..20. The narrow
// ranges make equal numbers common; 46341 is the smallest positive number whose square overflows
// 32 bits.
std::int32_t RandomNumber(std::mt19937& rng) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  static constexpr std::int32_t kSpecial[] = {0,        1,        -1,    2,      kMax,  kMin,
                                              kMax - 1, kMin + 1, 46341, -46341, 65536, 1 << 30};
  switch (rng() % 6) {
    case 0:
      return kSpecial[rng() % std::size(kSpecial)];
    case 1:
      return static_cast<std::int32_t>(rng() % 21) - 10;
    default:
      return static_cast<std::int32_t>(rng() % 20) + 1;
  }
}

// Replaces two random numbers by their result until one is left. Needs at least one number, and an
// enabled operation when there are more, since the draw takes a remainder by ops.size().
std::optional<std::int32_t> RandomValue(const Problem& p, std::mt19937& rng) {
  std::vector<std::int32_t> row(p.Numbers.begin(), p.Numbers.begin() + p.NumberCount);
  std::vector<char> ops;
  if (p.Operations.Addition) ops.push_back('+');
  if (p.Operations.Multiplication) ops.push_back('*');
  if (p.Operations.Subtraction) ops.push_back('-');
  if (p.Operations.Division) ops.push_back('/');
  while (row.size() > 1) {
    bool done = false;
    // Some rows allow few steps or none, such as division without an exact quotient, so the tries
    // are bounded.
    for (int attempt = 0; attempt < 20 && !done; ++attempt) {
      const std::size_t i = rng() % row.size();
      std::size_t j = rng() % (row.size() - 1);
      // Stepping over i keeps the operands distinct: with 3 numbers and i = 1, draws 0 and 1
      // become 0 and 2.
      if (j >= i) ++j;
      std::int32_t r;
      if (ApplyOperator(ops[rng() % ops.size()], row[i], row[j], r)) {
        // Stored before the erase, which shifts slot i down when j < i.
        row[i] = r;
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(j));
        done = true;
      }
    }
    if (!done) return std::nullopt;
  }
  return row[0];
}

RunOutcome RunSolve(const Problem& problem, std::int32_t target, RunOptions options) {
  RunOutcome out;
  std::atomic<bool> stopped{false};
  out.result = Solve(problem, target, out.window, stopped, options);
  return out;
}

SweepOutcome RunSweep(const Problem& problem, std::int32_t low, std::int32_t high,
                      RunOptions options) {
  SweepOutcome out;
  std::atomic<bool> stopped{false};
  out.result = Sweep(problem, low, high, out.window, stopped, options);
  return out;
}

namespace {

// Exact rationals over __int128; every value of a valid line fits easily.
struct Rational {
  __int128 num = 0;
  __int128 den = 1;
};

__int128 Gcd(__int128 a, __int128 b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const __int128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Gives lowest terms with a positive denominator: 12 / -8 becomes -3 / 2, and a whole value gets
// denominator 1, which CheckLine relies on. den must not be 0.
Rational Normal(__int128 num, __int128 den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const __int128 g = Gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  return {num, den};
}

// Recursive descent over one shared position: Expression calls Term, Term calls Factor, and Factor
// returns to Expression for parentheses, which gives * and / their precedence. An empty optional
// means failure and passes up through the levels. Text and number list are not owned and must
// outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, std::vector<std::int64_t>& numbers)
      : text_(text), numbers_(numbers) {}

  std::optional<Rational> Expression() {
    auto left = Term();
    // Folding into left makes 8 - 3 - 2 run as 5 - 2. Text that is no operator ends the loop
    // without an error; the caller decides whether a parenthesis or the end is due.
    while (left && Peek() != 0 && (Peek() == '+' || Peek() == '-') && Binary()) {
      const char op = text_[pos_ + 1];
      pos_ += 3;
      auto right = Term();
      if (!right) return std::nullopt;
      left = op == '+'
                 ? Normal(left->num * right->den + right->num * left->den, left->den * right->den)
                 : Normal(left->num * right->den - right->num * left->den, left->den * right->den);
    }
    return left;
  }

  bool AtEnd() const { return pos_ == text_.size(); }
  std::string error;

 private:
  // Operators stand between single blanks: " + ".
  bool Binary() const {
    return pos_ + 2 < text_.size() && text_[pos_] == ' ' && text_[pos_ + 2] == ' ';
  }
  char Peek() const {
    return pos_ + 1 < text_.size() && text_[pos_] == ' ' ? text_[pos_ + 1] : '\0';
  }

  std::optional<Rational> Term() {
    auto left = Factor();
    while (left && (Peek() == '*' || Peek() == '/') && Binary()) {
      const char op = text_[pos_ + 1];
      pos_ += 3;
      auto right = Factor();
      if (!right) return std::nullopt;
      if (op == '*') {
        left = Normal(left->num * right->num, left->den * right->den);
      } else {
        // Checked first because the divisor's numerator becomes the denominator handed to Normal.
        if (right->num == 0) {
          error = "division by zero";
          return std::nullopt;
        }
        left = Normal(left->num * right->den, left->den * right->num);
      }
    }
    return left;
  }

  std::optional<Rational> Factor() {
    if (pos_ < text_.size() && text_[pos_] == '(') {
      ++pos_;
      auto inner = Expression();
      if (!inner || pos_ >= text_.size() || text_[pos_] != ')') {
        if (error.empty()) error = "unbalanced parenthesis";
        return std::nullopt;
      }
      ++pos_;
      return inner;
    }
    const std::size_t start = pos_;
    // A minus directly before digits belongs to the number. Subtraction was consumed with its
    // blanks, so 5 - -2 reads 5 and -2.
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == start || (pos_ == start + 1 && text_[start] == '-')) {
      error = "number expected at " + std::to_string(start);
      return std::nullopt;
    }
    const std::int64_t value =
        std::strtoll(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr, 10);
    numbers_.push_back(value);
    return Rational{value, 1};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::int64_t>& numbers_;
};

}  // namespace

std::optional<std::string> CheckLine(std::string_view line, std::vector<std::int32_t> numbers) {
  const std::size_t eq = line.find(" = ");
  if (eq == std::string_view::npos) return "no ' = ' in line";
  std::size_t k = 0;
  while (k < eq && line[k] == ' ') ++k;
  const std::int64_t target =
      std::strtoll(std::string(line.substr(k, eq - k)).c_str(), nullptr, 10);
  std::vector<std::int64_t> used;
  Parser parser(line.substr(eq + 3), used);
  const auto value = parser.Expression();
  if (!value) return "parse error: " + parser.error;
  // Catches leftovers such as the parenthesis in 1 + 2), where Expression stops with a valid
  // value.
  if (!parser.AtEnd()) return "trailing text";
  if (value->den != 1 || value->num != target) return "expression does not equal the target";
  // Sorting both lists compares them as multisets; 64 bits keep a parsed number beyond the 32-bit
  // range from wrapping into a match.
  std::vector<std::int64_t> expected(numbers.begin(), numbers.end());
  std::sort(expected.begin(), expected.end());
  std::sort(used.begin(), used.end());
  if (used != expected) return "numbers used differ from the starting numbers";
  return std::nullopt;
}

std::uint64_t ResidentBytes() {
  std::ifstream file("/proc/self/statm");
  std::uint64_t pages = 0;
  std::uint64_t resident = 0;
  // The resident count is the second field, so the first is read just to get past it.
  if (!(file >> pages >> resident)) return 0;
  // statm counts pages, which are not 4 KB everywhere.
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace quintavel::testing
