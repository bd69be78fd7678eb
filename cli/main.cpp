// quintavel-cli: the puzzle engine from a terminal.
//
//   quintavel-cli solve TARGET NUMBER... [--ops=OPS]
//   quintavel-cli sweep LOW HIGH NUMBER... [--ops=OPS]
//
// The result lines go to stdout in the order of the window's list; the window's final texts go to
// stderr. Ctrl+C, SIGTERM and SIGHUP stop a run the way the stop button does, and then stop
// the printing; the man page tells what each signal does when.
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "quintavel/engine.h"
#include "quintavel/region.h"
#include "quote.h"

#ifndef QUINTAVEL_VERSION
#define QUINTAVEL_VERSION "0"
#endif

namespace {

using quintavel::cli::CharLength;
using quintavel::cli::Quote;
using quintavel::cli::QuoteIfNeeded;

constexpr const char* kUsage =
    "Usage:\n"
    "  quintavel-cli solve TARGET NUMBER... [options]   every distinct solution of TARGET\n"
    "  quintavel-cli sweep LOW HIGH NUMBER... [options] the first expression for each target\n"
    "                                                   from LOW to HIGH (at most LOW+100000)\n"
    "\n"
    "3 to 9 NUMBERs, whole numbers in the signed 32-bit range (negative ones as they are).\n"
    "Options may stand anywhere; a value follows its option or comes after '='; a long\n"
    "option may be shortened while it stays unambiguous (--verb); after -- every argument\n"
    "is a value.\n"
    "\n"
    "Options:\n"
    "  -o, --ops=OPS        operations to use, any of + - * / (default +*-)\n"
    "  -t, --threads=N      worker threads (default: one per core)\n"
    "      --path=WAY       which searcher takes the run, for comparing them: auto (default),\n"
    "                       plain, expression-trees or walking; the results are the same\n"
    "                       (--solver=WAY is an older name)\n"
    "      --reference      the same as --path=plain: the plain one-call-per-step searchers\n"
    "      --no-wide-scans  leave out the processor's vector steps (AVX-512, AVX2, SSE4 or\n"
    "                       NEON, the widest it has) and take the steps one by one\n"
    "  -v, --verbose        say on stderr which searcher took the run\n"
    "  -h, --help           show this help\n"
    "  -V, --version        show the version\n";

std::atomic<bool> gStopped{false};
// The first stop signal that came; 0 while none did.
std::atomic<int> gStopSignal{0};
// The stop signals that came so far, and how many of them the program takes in its stride: one
// more ends it at once.
std::atomic<int> gSignals{0};
std::atomic<int> gSignalsTaken{1};

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal);
  gStopped.store(true, std::memory_order_relaxed);
  if (gSignals.fetch_add(1) >= gSignalsTaken.load()) {
    // The signal's own action, once this handler returns: the program ends.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

// Ctrl+C, a polite kill and a closed terminal all keep what was found. A signal ignored where
// the program was started stays ignored: a script's background job ignores SIGINT and SIGTERM,
// a run under nohup SIGHUP.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a write that waits for a slow reader returns when a signal comes, so
  // that the printing can stop.
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

// Writes all of `bytes` to stdout. Returns false, with the reason in errno, once a write fails.
bool WriteOut(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes lines to stdout in large pieces: lines handed one by one through a buffer of its own,
// text made elsewhere as it comes. A buffer of the whole output would only cost fresh pages. A
// stop signal that comes while it prints ends the printing after the line being written, even
// while a write waits for a slow reader; nothing is cut within a line.
class LinePrinter {
 public:
  LinePrinter() : signalsBefore_(gSignals.load()) {
    // One more signal stops the printing, a second one ends the program.
    gSignalsTaken.store(signalsBefore_ + 1);
  }
  LinePrinter(const LinePrinter&) = delete;
  LinePrinter& operator=(const LinePrinter&) = delete;

  // Returns false once the printing has ended: stopped, or a write failed (errno tells why).
  bool Put(std::string_view line) {
    if (filled_ + line.size() + 1 > kPiece && !Flush()) return false;
    std::memcpy(piece_ + filled_, line.data(), line.size());
    filled_ += line.size();
    piece_[filled_++] = '\n';
    ++pieceLines_;
    return true;
  }
  // `count` whole lines, each ended by LF; returns as Put does.
  bool PutText(std::string_view text, std::size_t count) {
    return Flush() && WriteLines(text.data(), text.size(), count);
  }
  bool Finish() { return Flush(); }

  bool Stopped() const { return stopped_; }
  // The lines written whole.
  std::int64_t Lines() const { return lines_; }

 private:
  bool Flush() {
    const bool whole = WriteLines(piece_, filled_, pieceLines_);
    filled_ = 0;
    pieceLines_ = 0;
    return whole;
  }

  // Writes `size` bytes that hold `count` whole lines.
  bool WriteLines(const char* text, std::size_t size, std::size_t count) {
    std::size_t done = 0;
    std::size_t end = size;
    while (done < end) {
      if (!stopped_ && gSignals.load() > signalsBefore_) {
        stopped_ = true;
        const bool atLineStart = done == 0 || text[done - 1] == '\n';
        end =
            atLineStart
                ? done
                : static_cast<std::size_t>(
                      static_cast<const char*>(std::memchr(text + done, '\n', end - done)) - text) +
                      1;
        continue;
      }
      const ssize_t n = write(STDOUT_FILENO, text + done, end - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        lines_ += std::count(text, text + done, '\n');
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    lines_ += done == size ? static_cast<std::int64_t>(count) : std::count(text, text + done, '\n');
    return !stopped_;
  }

  // Far longer than any line: nine numbers of eleven characters with their operators.
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  static char piece_[kPiece];
  std::size_t filled_ = 0;
  std::size_t pieceLines_ = 0;
  const int signalsBefore_;
  bool stopped_ = false;
  std::int64_t lines_ = 0;
};
char LinePrinter::piece_[LinePrinter::kPiece];

// Some file systems only report a failed write when the file is closed.
bool CloseOut() {
  return close(STDOUT_FILENO) == 0 || errno == EINTR;
}

// A closed stdout, or one open for reading only, can take no line: better said before a long run
// than after it.
bool OutWritable() {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags == -1) return false;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return false;
  }
  return true;
}

// What stdout is called in a message: the file's path when it is a regular file. Looked up at the
// start, while stdout is still open.
std::string OutName() {
  struct stat file {};
  char path[PATH_MAX];
  if (fstat(STDOUT_FILENO, &file) == 0 && S_ISREG(file.st_mode)) {
    const ssize_t n = readlink("/proc/self/fd/1", path, sizeof path);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof path) {
      return QuoteIfNeeded(std::string_view(path, static_cast<std::size_t>(n)));
    }
  }
  return "stdout";
}

// Tells why stdout could not be written (`error` is an errno value) and gives the exit status.
// A reader that closed its pipe, as head does, wants no more: that ends quietly, with the
// status a default SIGPIPE would have given.
int OutFailed(const std::string& name, int error) {
  if (error == EPIPE) return 128 + SIGPIPE;
  // strerror() is not thread-safe, but only the main thread reports, while no search runs; it
  // takes no memory, which a run at its limit may not have left.
  std::fprintf(stderr, "quintavel-cli: %s: %s\n", name.c_str(),
               std::strerror(error));  // NOLINT(concurrency-mt-unsafe)
  return 1;
}

// The message of a run that stopped for want of memory; the text is put together here as well,
// should even the message find no memory.
void ReportOutOfMemory(std::int64_t lines, bool solving) {
  try {
    std::fprintf(stderr, "%s\n", quintavel::OutOfMemoryMessage(lines, solving).c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Nicht genug Arbeitsspeicher: die Suche wurde nach %lld %s angehalten.\n",
                 static_cast<long long>(lines), solving ? "Lösungen" : "Einträgen");
  }
}

struct UsageError {
  std::string message;
};

[[noreturn]] void Fail(const std::string& message) {
  throw UsageError{message};
}

// The value of `text` when it is a whole number from `least` to `most`.
std::optional<long long> ParseWhole(const std::string& text, long long least, long long most) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  const bool digitsOnly =
      !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
  if (!digitsOnly || end == begin || *end != '\0' || errno == ERANGE || value < least ||
      value > most) {
    return std::nullopt;
  }
  return value;
}

std::int32_t ParseInt32(std::string_view text, const char* what) {
  const std::string s(text);
  const std::optional<long long> value = ParseWhole(s, INT32_MIN, INT32_MAX);
  if (!value) {
    Fail(std::string(what) + " " + Quote(text) +
         " is not a whole number in the signed 32-bit range");
  }
  return static_cast<std::int32_t>(*value);
}

quintavel::OperationSet ParseOps(std::string_view text) {
  if (text.empty()) Fail("--ops needs at least one of + - * /");
  quintavel::OperationSet ops;
  for (std::string_view rest = text; !rest.empty(); rest.remove_prefix(1)) {
    switch (rest[0]) {
      case '+':
        ops.Addition = true;
        break;
      case '*':
        ops.Multiplication = true;
        break;
      case '-':
        ops.Subtraction = true;
        break;
      case '/':
        ops.Division = true;
        break;
      default:
        Fail("unknown operation " + Quote(rest.substr(0, CharLength(rest))) +
             " in --ops (use + - * /)");
    }
  }
  return ops;
}

struct Command {
  enum class Mode { Solve, Sweep } mode = Mode::Solve;
  std::int32_t target = 0;
  std::int32_t low = 0;
  std::int32_t high = 0;
  quintavel::Problem problem;
  quintavel::RunOptions options;
  bool verbose = false;
};

// The longest line a sweep of `command` can print: a target of up to ten digits, " = ", and the
// numbers with an operator and at most one pair of parentheses for each step.
std::size_t LongestSweepLine(const Command& command) {
  const int n = command.problem.NumberCount;
  std::size_t length = 10 + 3 + 5 * static_cast<std::size_t>(n - 1);
  for (int k = 0; k < n; ++k) {
    length += std::to_string(command.problem.Numbers[static_cast<std::size_t>(k)]).size();
  }
  return length;
}

// What --verbose says: the searcher that took the run and how it ran.
std::string PathReport(const Command& command, quintavel::SearchPath path) {
  const unsigned cores = std::thread::hardware_concurrency();
  const int threads =
      command.options.Threads > 0 ? command.options.Threads : static_cast<int>(std::max(cores, 1u));
  std::string text = "quintavel-cli: searcher " + std::string(quintavel::PathName(path));
  if (path != quintavel::SearchPath::Plain) {
    text += ", up to " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    text += command.options.WideScans && quintavel::WideScansAvailable() ? ", wide scans"
                                                                         : ", no wide scans";
  }
  return text;
}

// The long options; the common ones have a short form too.
enum : int { kPathOption = 256, kReferenceOption, kNoWideScansOption };
constexpr const char* kShortOptions = "+:o:t:vhV";  // '+': a value ends no option list
constexpr option kLongOptions[] = {
    {"ops", required_argument, nullptr, 'o'},
    {"threads", required_argument, nullptr, 't'},
    {"path", required_argument, nullptr, kPathOption},
    {"solver", required_argument, nullptr, kPathOption},
    {"reference", no_argument, nullptr, kReferenceOption},
    {"no-wide-scans", no_argument, nullptr, kNoWideScansOption},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A value rather than an option: anything but "-" and "--" followed by more, so that a
// negative number is a value.
bool IsValue(std::string_view arg) {
  return arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9');
}

// The option that getopt_long has just refused in `arg`: "--name" of a long one, "-x" of a short
// one.
std::string OptionName(std::string_view arg) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): getopt_long's globals, read on the main thread only
  if (!arg.starts_with("--")) return {'-', static_cast<char>(optopt)};
  return std::string(arg.substr(0, arg.find('=')));
}

// Why getopt_long refused `arg`, an argument that starts with "--".
std::string LongOptionFault(std::string_view arg) {
  const std::size_t equals = arg.find('=');
  const std::string_view name =
      arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
  int matches = 0;
  const option* match = nullptr;
  for (const option& candidate : kLongOptions) {
    if (candidate.name == nullptr || !std::string_view(candidate.name).starts_with(name)) continue;
    if (match == nullptr || candidate.val != match->val) ++matches;
    match = &candidate;
    if (name == candidate.name) {
      matches = 1;
      break;
    }
  }
  if (matches > 1) return "ambiguous option " + Quote(arg);
  if (matches == 1 && equals != std::string_view::npos && match->has_arg == no_argument) {
    return "option " + Quote(std::string("--") + match->name) + " takes no value";
  }
  return "unknown option " + Quote(arg);
}

// --path=WAY and its older name --solver=WAY.
quintavel::SearchPath ParsePath(std::string_view way) {
  const std::optional<quintavel::SearchPath> path = quintavel::PathFromName(way);
  if (!path) Fail("unknown searcher " + Quote(way) + " (use " + quintavel::PathNameList() + ")");
  return *path;
}

// Returns nothing when --help or --version is asked for, with the text to print in `answer`.
// Notes on how the sweep's range was bounded go to `notes`.
std::optional<Command> ParseArguments(int argc, char** argv, std::string& answer,
                                      std::vector<std::string>& notes) {
  Command command;
  std::vector<std::string_view> values;
  bool opsGiven = false;
  // getopt_long keeps its place in globals; nothing else parses arguments.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  opterr = 0;  // the messages are the program's own, with the arguments quoted
  optind = 1;
  while (optind < argc) {
    const std::string_view arg = argv[optind];
    if (IsValue(arg)) {
      values.push_back(arg);
      ++optind;
      continue;
    }
    if (arg == "--") {
      for (int k = optind + 1; k < argc; ++k) values.emplace_back(argv[k]);
      break;
    }
    const int at = optind;
    const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    const std::string_view value = optarg != nullptr ? optarg : "";
    // NOLINTEND(concurrency-mt-unsafe)
    switch (option) {
      case 'h':
        answer = kUsage;
        return std::nullopt;
      case 'V':
        answer = std::string("quintavel-cli ") + QUINTAVEL_VERSION + "\n";
        return std::nullopt;
      case 'o':
        command.problem.Operations = ParseOps(value);
        opsGiven = true;
        break;
      case 't': {
        const std::optional<long long> threads = ParseWhole(std::string(value), 0, 256);
        if (!threads) Fail("--threads " + Quote(value) + " is not a whole number from 0 to 256");
        command.options.Threads = static_cast<int>(*threads);
        break;
      }
      case kPathOption:
        command.options.Path = ParsePath(value);
        break;
      case kReferenceOption:
        command.options.Path = quintavel::SearchPath::Plain;
        break;
      case kNoWideScansOption:
        command.options.WideScans = false;
        break;
      case 'v':
        command.verbose = true;
        break;
      case ':':
        Fail("option " + Quote(OptionName(argv[at])) + " needs a value");
      default:
        if (std::string_view(argv[at]).starts_with("--")) Fail(LongOptionFault(argv[at]));
        if (OptionName(argv[at]) == argv[at]) Fail("unknown option " + Quote(argv[at]));
        Fail("unknown option " + Quote(OptionName(argv[at])) + " in " + Quote(argv[at]));
    }
  }
  if (!opsGiven) command.problem.Operations = quintavel::kDefaultOperations;
  if (values.empty()) Fail("missing command: solve or sweep");

  std::size_t first = 0;
  if (values[0] == "solve") {
    command.mode = Command::Mode::Solve;
    if (values.size() < 2) Fail("missing TARGET");
    command.target = ParseInt32(values[1], "TARGET");
    first = 2;
  } else if (values[0] == "sweep") {
    command.mode = Command::Mode::Sweep;
    if (values.size() < 2) Fail("missing LOW");
    if (values.size() < 3) Fail("missing HIGH");
    const std::int32_t givenLow = ParseInt32(values[1], "LOW");
    const std::int32_t givenHigh = ParseInt32(values[2], "HIGH");
    const auto [low, high] = quintavel::BoundRange(givenLow, givenHigh);
    command.low = low;
    command.high = high;
    first = 3;
    if (low != givenLow) {
      notes.push_back("LOW " + std::to_string(givenLow) + " taken as " + std::to_string(low) +
                      ": a sweep starts at 0 at the lowest");
    }
    if (high != givenHigh) {
      notes.push_back("HIGH " + std::to_string(givenHigh) + " taken as " + std::to_string(high) +
                      ": a sweep covers at most " + std::to_string(quintavel::kMaxRangeSpan + 1) +
                      " targets");
    }
    if (high < low) {
      notes.push_back("HIGH " + std::to_string(high) + " is below LOW " + std::to_string(low) +
                      ": the range is empty");
    }
  } else {
    Fail("unknown command " + Quote(values[0]) + " (use solve or sweep)");
  }

  const std::size_t count = values.size() - first;
  if (count < quintavel::kMinNumbers || count > quintavel::kMaxNumbers) {
    Fail("expected 3 to 9 NUMBERs, got " + std::to_string(count));
  }
  command.problem.NumberCount = static_cast<int>(count);
  for (std::size_t k = 0; k < count; ++k) {
    command.problem.Numbers[k] = ParseInt32(values[first + k], "NUMBER");
  }
  return command;
}

// The decimal point of the user's number format (from LC_ALL, LC_NUMERIC or LANG). Only that
// category is loaded: a whole locale takes milliseconds to build.
char LocaleDecimalPoint() {
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return '.';
  const char* point = nl_langinfo_l(RADIXCHAR, numeric);
  const char result = point[0] != '\0' && point[1] == '\0' ? point[0] : '.';
  freelocale(numeric);
  return result;
}

// Whether the run's heap is worth huge pages: from seven numbers on, and for a sweep from six
// numbers on or whose lines fill megabytes (measured: without them, a sweep of 100001 targets
// over three numbers takes half as long again, one of 1001 targets over six numbers a seventh).
bool IsLargeRun(const Command& command) {
  constexpr std::int64_t kWideSweep = 10000;
  if (command.problem.NumberCount >= 7) return true;
  return command.mode == Command::Mode::Sweep &&
         (command.problem.NumberCount >= 6 ||
          std::int64_t{command.high} - command.low + 1 > kWideSweep);
}
// What a smaller run keeps free beside its tables under an address space limit: a worker's stack
// and some heap.
constexpr std::uint64_t kSmallRunAddressReserve = std::uint64_t{16} << 20;

// The heap in huge pages too: it grows by 64 MB at a time, the first growth asks for huge pages,
// and every thread allocates from it.
void UseHugePagesForTheHeap() {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  constexpr std::size_t kGrowth = std::size_t{64} << 20;
  constexpr std::size_t kProbe = std::size_t{1} << 20;
  // mallopt() is not thread-safe; this runs before any thread starts.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  mallopt(M_TOP_PAD, static_cast<int>(kGrowth));
  // NOLINTEND(concurrency-mt-unsafe)
  // Grows the heap now; freed memory stays in the process, and new blocks come from where the
  // probe was.
  void* probe = std::malloc(kProbe);
  if (probe == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // The heap's bookkeeping has touched memory up to the probe's end, and a huge page range
  // touched before the request stays in small pages: it starts at the first boundary beyond.
  const std::uintptr_t first = (at + kProbe + 64 + kHugePage - 1) / kHugePage * kHugePage;
  if (end <= first + kHugePage) return;
  // An address worked out from the heap's layout: no object lives there to point into.
  madvise(reinterpret_cast<void*>(first), end - first,  // NOLINT(performance-no-int-to-ptr)
          MADV_HUGEPAGE);
  // A block kept up to just past that boundary, so that what comes after lies in huge pages;
  // its untouched pages cost nothing. Writing its last byte brings in the first huge page.
  const std::size_t size = first - at + 64;
  static void* const spacer = std::malloc(size);  // kept for the life of the process
  if (spacer != nullptr) static_cast<volatile char*>(spacer)[size - 1] = 0;
}

// Keeps the lines in memory, packed into blocks that never move; they are printed in the list's
// order once the run has ended; a run that hands over its lines as a store is printed from it.
// A line that finds no memory stops the run the way a stop by hand does, so that the lines kept
// so far are printed.
class Collector final : public quintavel::ResultWindow {
 public:
  void TakeLines(std::shared_ptr<const quintavel::LineStore> lines) override {
    store_ = std::move(lines);
  }
  void AddLine(std::string_view line) override {
    if (full_) return;
    try {
      if (blocks_.empty() || used_ + line.size() > blockSize_) {
        blocks_.emplace_back(kBlockSize);
        blockSize_ = kBlockSize;
        used_ = 0;
      }
      char* at = static_cast<char*>(blocks_.back().Data()) + used_;
      std::memcpy(at, line.data(), line.size());
      used_ += line.size();
      lines_.emplace_back(at, line.size());
    } catch (const std::bad_alloc&) {
      full_ = true;
      gStopped.store(true);
    }
  }
  void ShowProgress(std::int64_t) override {}

  // Room for `lines` lines of up to `longest` bytes, taken before the run, so that a run that
  // finds no more memory still has room for all of its lines. Returns false when there is none.
  bool Reserve(std::size_t lines, std::size_t longest) {
    try {
      lines_.reserve(lines);
      blocks_.emplace_back(lines * longest);
      blockSize_ = lines * longest;
      used_ = 0;
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  std::int64_t Count() const {
    return static_cast<std::int64_t>(lines_.size() + (store_ != nullptr ? store_->Size() : 0));
  }
  // Whether a line was dropped for want of memory.
  bool Full() const { return full_; }

  void Sort() {
    if (store_ == nullptr) quintavel::SortLines(lines_);
  }

  // Prints the lines in the list's order; returns false when the printing ended early.
  bool Print(LinePrinter& printer) const {
    // A store's text is made on other threads while the chunks before are written.
    if (store_ != nullptr &&
        !quintavel::WriteAllText(*store_, quintavel::LineEnd::Lf,
                                 [&](std::string_view text, std::size_t count) {
                                   return printer.PutText(text, count);
                                 })) {
      return false;
    }
    for (const std::string_view line : lines_) {
      if (!printer.Put(line)) return false;
    }
    return printer.Finish();
  }

 private:
  // One huge page each: on virtual machines a page fault for each 4 KB page costs several
  // microseconds, a fault for a 2 MB page hardly more than one of them.
  static constexpr std::size_t kBlockSize = std::size_t{2} << 20;
  std::vector<quintavel::ZeroedRegion> blocks_;
  std::size_t blockSize_ = 0;  // of the last block
  std::size_t used_ = 0;
  std::vector<std::string_view> lines_;
  std::shared_ptr<const quintavel::LineStore> store_;
  bool full_ = false;
};

// On a terminal, a line that tells how far the search is, refreshed a few times a second.
template <class Elapsed>
void ShowProgressWhileRunning(const Command& command, const quintavel::RunMonitor& monitor,
                              std::mutex& mutex, std::condition_variable& done,
                              const bool& finished, Elapsed&& elapsed, char decimalPoint) {
  std::unique_lock lock(mutex);
  // Nothing to show for a short run.
  if (done.wait_for(lock, std::chrono::milliseconds(500), [&] { return finished; })) return;
  do {
    const double seconds = elapsed();
    const double percent = 100 * monitor.Fraction.load();
    const long long count = monitor.Count.load();
    const std::string text = quintavel::FormatGeneral(
        percent < 10 ? std::round(percent * 10) / 10 : std::floor(percent), decimalPoint);
    std::fprintf(stderr, "\r\033[K%s %%  %s s  %lld %s", text.c_str(),
                 quintavel::FormatGeneral(seconds, decimalPoint).c_str(), count,
                 command.mode == Command::Mode::Solve ? "Tests" : "o.L.");
    std::fflush(stderr);
  } while (!done.wait_for(lock, std::chrono::milliseconds(250), [&] { return finished; }));
  std::fputs("\r\033[K", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Large tables grow by doubling; keep freed memory in the process so that the next table
  // reuses it instead of faulting in fresh pages.
  // mallopt() is not thread-safe; no thread has started yet.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Every thread allocates from the one heap; an arena of its own would take 64 MB of address
  // space per thread.
  mallopt(M_ARENA_MAX, 1);
  // NOLINTEND(concurrency-mt-unsafe)
  std::optional<Command> command;
  std::string answer;
  std::vector<std::string> notes;
  try {
    command = ParseArguments(argc, argv, answer, notes);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "quintavel-cli: %s\n\n%s", error.message.c_str(), kUsage);
    return 2;
  }
  for (const std::string& note : notes) std::fprintf(stderr, "quintavel-cli: %s\n", note.c_str());
  // Other runs take milliseconds and a few megabytes: the heap's large growth would only cost
  // them address space, and they need little room beside their tables.
  if (command && IsLargeRun(*command)) {
    UseHugePagesForTheHeap();
  } else {
    quintavel::SetAddressReserve(kSmallRunAddressReserve);
  }
  // Past a file size limit a write fails like one to a full disk, instead of ending the program
  // without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string outName = OutName();
  if (!command) return WriteOut(answer) && CloseOut() ? 0 : OutFailed(outName, errno);
  if (!OutWritable()) return OutFailed(outName, errno);

  CatchStopSignals();
  const bool solving = command->mode == Command::Mode::Solve;
  const char decimalPoint = LocaleDecimalPoint();
  Collector collector;
  std::vector<std::string> texts;
  std::int64_t lineCount = 0;
  bool memoryReached = false;
  // A failed allocation that the engine let through: the run is over, its counts unknown, but
  // the collector still holds the lines found.
  bool memoryFailed = false;
  // Whether a stop signal came before the search ended, and how many targets of a sweep are
  // then left without an expression, searched or not.
  bool stoppedBySignal = false;
  std::int64_t remaining = 0;
  quintavel::SearchPath path = quintavel::SearchPath::Automatic;

  quintavel::RunMonitor monitor;
  command->options.Monitor = &monitor;
  // Every line is printed as soon as the run ends: the lines are sorted while they are printed,
  // on the threads that make their text, instead of all of them before the first is written.
  command->options.SortWhileRead = true;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto search = [&] {
    try {
      if (solving) {
        const quintavel::SolveResult result = quintavel::Solve(
            command->problem, command->target, collector, gStopped, command->options);
        const double seconds = elapsed();
        stoppedBySignal = gStopSignal.load() != 0;
        memoryReached = result.OutOfMemory;
        lineCount = result.LineCount;
        path = result.Path;
        texts = {"", std::to_string(result.TestCount) + " Tests",
                 quintavel::FormatElapsed(seconds, decimalPoint)};
      } else {
        const std::int64_t width =
            std::max<std::int64_t>(std::int64_t{command->high} - command->low + 1, 0);
        quintavel::SweepResult result;
        if (width == 0 ||
            collector.Reserve(static_cast<std::size_t>(width), LongestSweepLine(*command))) {
          result = quintavel::Sweep(command->problem, command->low, command->high, collector,
                                    gStopped, command->options);
        } else {
          // No room for the lines: the search is not begun, no target reached.
          result.OutOfMemory = true;
          result.Remaining = width;
        }
        const double seconds = elapsed();
        stoppedBySignal = gStopSignal.load() != 0;
        remaining = result.Remaining;
        memoryReached = result.OutOfMemory;
        lineCount = result.LineCount;
        path = result.Path;
        texts = {"", std::to_string(result.Remaining) + " o.L.",
                 quintavel::FormatElapsed(seconds, decimalPoint)};
      }
      // The engine counts the lines it handed out; the collector may have had to drop one.
      if (collector.Full()) lineCount = collector.Count();
      texts[0] = std::to_string(lineCount) + (solving ? " Lösungen" : " Einträge");
    } catch (const std::bad_alloc&) {
      memoryFailed = true;
      texts.clear();
    }
  };
  if (isatty(STDERR_FILENO) == 0) {
    search();  // nothing to show while it runs
  } else {
    // On a terminal the search runs on a thread of its own, so that the terminal can watch it go.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread searching;
    try {
      searching = std::thread([&] {
        search();
        {
          std::lock_guard lock(mutex);
          finished = true;
        }
        done.notify_all();
      });
    } catch (const std::system_error&) {
      search();  // no thread to be had: the search goes without the progress line
    }
    if (searching.joinable()) {
      ShowProgressWhileRunning(*command, monitor, mutex, done, finished, elapsed, decimalPoint);
      searching.join();
    }
  }

  if (memoryFailed) lineCount = collector.Count();
  bool outOfMemory = memoryReached || memoryFailed || collector.Full();
  bool sorted = true;
  try {
    collector.Sort();
  } catch (const std::bad_alloc&) {
    // The lines stay unprinted rather than out of order; the message gives their count.
    sorted = false;
    outOfMemory = true;
  }
  LinePrinter printer;
  if (sorted && !collector.Print(printer) && !printer.Stopped()) {
    return OutFailed(outName, errno);
  }
  if (!CloseOut()) return OutFailed(outName, errno);
  if (command->verbose && !texts.empty()) {
    std::fprintf(stderr, "%s\n", PathReport(*command, path).c_str());
  }
  if (sorted) {
    for (const std::string& text : texts) std::fprintf(stderr, "%s\n", text.c_str());
  }
  // A stopped sweep lists a dash for every target it has not reached yet, searched or not.
  if (stoppedBySignal) {
    std::fprintf(stderr, "Abgebrochen: die Suche wurde vorzeitig angehalten%s.\n",
                 remaining > 0 ? "; die Ziele ohne Lösung sind nicht alle durchsucht" : "");
  }
  if (printer.Stopped()) {
    std::fprintf(stderr, "Abgebrochen: %lld der %lld Zeilen wurden ausgegeben.\n",
                 static_cast<long long>(printer.Lines()),
                 static_cast<long long>(collector.Count()));
  }
  if (outOfMemory) {
    ReportOutOfMemory(printer.Stopped() ? printer.Lines() : lineCount, solving);
    return 3;
  }
  return gStopSignal != 0 ? 128 + gStopSignal : 0;
}
