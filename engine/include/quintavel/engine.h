// Quintavel puzzle engine: the one header that front ends include.
//
// From three to nine starting numbers, reach a target by +, -, * and /, every starting number and
// every intermediate result used exactly once. Two exhaustive searches share one state:
//   - solving lists every distinct solution line of one target;
//   - the sweep lists, for every target of a range, the first expression met (or a dash line).
//
// The engine knows nothing of windows. A run reports through a ResultWindow and learns that it has
// to end through an atomic stop flag that any thread may set.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintavel {

inline constexpr int kMinNumbers = 3;
inline constexpr int kMaxNumbers = 9;
// A sweep covers at most this many targets above its lower end.
inline constexpr std::int32_t kMaxRangeSpan = 100000;

struct OperationSet {
  bool Addition = false;
  bool Multiplication = false;
  bool Subtraction = false;
  bool Division = false;

  bool Any() const { return Addition || Multiplication || Subtraction || Division; }
  friend bool operator==(const OperationSet&, const OperationSet&) = default;
};

// The operations ticked when the program starts: addition, multiplication, subtraction.
inline constexpr OperationSet kDefaultOperations{true, true, true, false};

// What ends each line of a text: CR LF in a saved file, LF where the CLI prints.
enum class LineEnd { CrLf, Lf };

// The lines of a run, kept compactly in the list's order (see LineLess); each is written out
// only when it is asked for. A store never changes once handed out, and any thread may read it.
class LineStore {
 public:
  virtual ~LineStore() = default;
  virtual std::size_t Size() const = 0;
  // Line k (from 0) of the list, into `out`.
  virtual void Line(std::size_t k, std::string& out) const = 0;
  // Lines from `first` on, each followed by `end`, into `buffer`: whole lines only, as many as
  // its `size` bytes hold and none from `last` on; one at least when `size` is kLineTextRoom or
  // more. Sets `used` to the bytes written and returns the line after the last one written. A
  // store of keys writes their text straight into the buffer.
  virtual std::size_t WriteText(std::size_t first, std::size_t last, char* buffer, std::size_t size,
                                std::size_t& used, LineEnd end) const;
};

// Room for the text of any solving or sweep line with its CR LF, and to spare.
inline constexpr std::size_t kLineTextRoom = 512;

// Hands the text of every line of `lines`, in order and each followed by `end`, to `write`, a
// chunk of whole lines at a time: `write(text, count)` gets `count` lines and returns false to
// end the writing. The chunks are made on threads of their own (which take no signals), a few
// chunks ahead of the one being written, so that making the text goes on while the bytes are
// written; no more than a few megabytes of text are held. Once `cancel` is set the writing ends
// within a few thousand lines, also while `write` waits for a chunk. Returns whether every line
// went.
bool WriteAllText(const LineStore& lines, LineEnd end,
                  const std::function<bool(std::string_view text, std::size_t count)>& write,
                  const std::atomic<bool>* cancel = nullptr);

// What a run may do to the outside world. A run calls these from one thread at a time; with
// several worker threads the engine serialises the calls itself.
struct ResultWindow {
  // A new distinct line for the result list (unsorted; see LineLess for the list's order).
  virtual void AddLine(std::string_view line) = 0;
  // A run that keeps its lines compactly hands them all over here once, at its end, instead of
  // through AddLine. By default each goes through AddLine; a front end that can show or write
  // lines straight from the store keeps it instead, and spares itself a copy of their text.
  virtual void TakeLines(std::shared_ptr<const LineStore> lines);
  // Solving: the test count at the progress points (the fast searchers: whenever a part of
  // their work is finished). Sweep: the count of unreached targets after every hit.
  virtual void ShowProgress(std::int64_t count) = 0;
  // The points where a single-threaded program would let pending window input through.
  virtual void ProcessMessages() {}
  virtual ~ResultWindow() = default;
};

// The inputs of one run. All nine numbers are carried; only the first NumberCount take part.
struct Problem {
  int NumberCount = 5;
  std::array<std::int32_t, kMaxNumbers> Numbers{};
  OperationSet Operations = kDefaultOperations;
};

// The searchers of the engine. Each finds exactly the results of the plain searchers.
enum class SearchPath {
  Automatic,        // the fastest for the run
  Plain,            // the plain depth-first searchers, one call per step, on the calling thread
  ExpressionTrees,  // solving: each distinct line built once from the expressions of its parts
  Walking,          // every path of steps, on every core, memo tables for repeated multisets
};
// "automatic", "plain", "expression-trees", "walking".
std::string_view PathName(SearchPath path);
// The searcher of a name that PathName gives, or of "auto" (Automatic); none for another name.
std::optional<SearchPath> PathFromName(std::string_view name);
// The names that PathFromName takes, for a message: "auto, plain, expression-trees or walking".
std::string PathNameList();
// Whether this processor has the wide vector steps that RunOptions::WideScans lets the fast
// searchers use.
bool WideScansAvailable();

// The counts of a whole run. After a stop the plain and the walking searchers count the calls and
// hits made until then; the expression trees count before they build any line, so a run stopped
// while they build reports the whole run's TestCount and HitCount (docs/engine.md).
struct SolveResult {
  // Searcher calls that passed the stop test: the tests made. A complete run counts every call of
  // the search. A stopped run counts the calls of the work it finished, never more than the
  // complete count: the plain and walking searchers the calls they made; the expression trees
  // the calls whose every last step lies in a part whose lines are all listed (none where the
  // count came from a counting walk).
  std::int64_t TestCount = 0;
  std::int64_t HitCount = 0;  // expressions that reached the target, duplicates included
  // Distinct lines handed out: through AddLine, or in the store handed to TakeLines; after a
  // stop, those found until then.
  std::int64_t LineCount = 0;
  // The run stopped early because it reached its memory budget (see SetMemoryLimit); the lines
  // handed out until then stand, and the counts describe what was done.
  bool OutOfMemory = false;
  SearchPath Path = SearchPath::Automatic;  // the searcher that took the run
};

struct SweepResult {
  std::int64_t Remaining = 0;               // targets of the range that got no expression
  std::int64_t LineCount = 0;               // lines handed to AddLine, dash lines included
  bool OutOfMemory = false;                 // as in SolveResult
  SearchPath Path = SearchPath::Automatic;  // the searcher that took the run
};

// What a front end may watch from another thread while a run goes on.
struct RunMonitor {
  // Solving: the tests made so far, as SolveResult::TestCount counts them. Sweep: the targets
  // still unreached. Kept current to within a few milliseconds of search.
  std::atomic<std::int64_t> Count{0};
  // The share of the search covered, 0 to 1, where the engine can tell; otherwise stays 0.
  std::atomic<double> Fraction{0};
};

// How a run is carried out; the results are the same whatever is chosen here.
struct RunOptions {
  // Which searcher takes the run; Automatic takes the fastest for it (the table in run.cpp).
  SearchPath Path = SearchPath::Automatic;
  // Worker threads of the fast searchers; 0 means one per core.
  int Threads = 0;
  // Live counts for a window; may be null.
  RunMonitor* Monitor = nullptr;
  // The processor's wide vector steps (AVX-512) where it has them. Off, the fast searchers take
  // the steps one by one as on processors without them.
  bool WideScans = true;
  // Solving: where the searcher keeps its lines as keys, they may be handed over before they are
  // sorted, each part of the list sorted the first time it is read. For a front end that writes
  // every line out as soon as the run ends: the sort then goes on beside the writing.
  bool SortWhileRead = false;
};

// Finds every distinct line of `target`. The caller clears `stopped` before the run; the run
// ends early once it is set, and sets it itself when it ends.
SolveResult Solve(const Problem& problem, std::int32_t target, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options = {});

// Sweeps the targets low..high (already bounded, see BoundRange) and lists one line for each.
// Sets `stopped` itself when every target of the range has been reached.
SweepResult Sweep(const Problem& problem, std::int32_t low, std::int32_t high, ResultWindow& window,
                  std::atomic<bool>& stopped, const RunOptions& options = {});

// The sweep range as the window bounds it: a negative lower end becomes 0, and the upper end
// is at most lower + kMaxRangeSpan, computed without overflow. An upper end below the lower
// one stays as it is (an empty range).
std::pair<std::int32_t, std::int32_t> BoundRange(std::int32_t low, std::int32_t high);

// The order of the result list: ascending by the line's leading target number, then by the
// byte values of the rest of the line.
bool LineLess(std::string_view a, std::string_view b);
void SortLines(std::vector<std::string>& lines);
void SortLines(std::vector<std::string_view>& lines);

// What the user is told when a run stopped at its memory budget, after `lines` lines:
// "Nicht genug Arbeitsspeicher: die Suche wurde nach 1234567 Lösungen angehalten." (a sweep
// counts "Einträgen").
std::string OutOfMemoryMessage(std::int64_t lines, bool solving);

// A number in the general format with four significant digits, the way the elapsed time is
// shown: "2,5", "12,3", "500", "1,235E4" (with ',' as the decimal point).
std::string FormatGeneral(double value, char decimalPoint);
// "Zeit 2,5 s" for a second or more, "Zeit 12,3 ms" below.
std::string FormatElapsed(double seconds, char decimalPoint);

}  // namespace quintavel
