// Solving by sets of partial expressions.
//
// A line is built from its last step upwards: the expression of the last step, then every
// earlier step put in place of the leftmost number of its value. So what the steps below a row
// make of its numbers (its partial expressions, written over the row's numbers) depends only on
// the row's numbers taken as a multiset, and the partial expressions of a row are those of each
// of its children with the child's step put in. Every multiset of the run is handled once, from
// the rows of four numbers up: its distinct partial expressions, each with the number of step
// sequences behind it, and its call count. The top row's partial expressions are the lines.
//
// The search that walks every path lists a line again for every path that reaches it; here equal
// expressions are merged at every level, so that most of that work is never done. Equal steps
// from equal numbers (the two 2s of 2 2 3 give 2 + 3 twice) are taken once, with their count.
#include "partial_sets/partial_sets.h"

#include <algorithm>
#include <barrier>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "lines/line_text.h"
#include "rows.h"
#include "rules.h"
#include "scan/row_scan.h"
#include "walk/multiset_tables.h"
#include "workers.h"

namespace quintavel {
namespace {

constexpr int kMostNumbers = 7;  // the most starting numbers taken here

// Partial expressions in prefix form (line_text.h). Numbers come in text order, so the leftmost
// number of a value in the text is the first one here.
constexpr int kStepBytes = 1 + 2 * kNumberBytes;
constexpr int kMaxPartial = PrefixBytes(kMostNumbers);

// Writes the operands of the step `op` of x and y, those of a sum or product smaller first, as
// the solving search's lines show them.
inline void WriteOperands(char op, std::int32_t x, std::int32_t y, std::uint8_t* out) {
  if (Commutes(op) && y < x) std::swap(x, y);
  out[0] = 0;
  std::memcpy(out + 1, &x, 4);
  out[kNumberBytes] = 0;
  std::memcpy(out + kNumberBytes + 1, &y, 4);
}

// Puts the step `op` of x and y, whose value is r, in place of the leftmost number r of the
// partial expression p (`length` bytes); returns the length of the result in out.
//
// Partial expressions are kept in one form for each text: a product or quotient stands without
// parentheses unless it follows "/ ", so x * (y * z) reads like (x * y) * z and x * (y / z)
// like (x * y) / z. Chains of products and quotients are always taken from the left, so equal
// texts have equal forms and the other way round. A step that would become the right operand
// of a product turns the product around instead.
inline int PutStep(const std::uint8_t* p, int length, char op, std::int32_t x, std::int32_t y,
                   std::int32_t r, std::uint8_t* out) {
  // The steps around the number, innermost last: where each starts and how many of its
  // operands are complete.
  int open[kMostNumbers];
  int done[kMostNumbers];
  int depth = 0;
  int at = 0;
  for (;;) {
    if (p[at] != 0) {
      open[depth] = at;
      done[depth++] = 0;
      ++at;
      continue;
    }
    std::int32_t value;
    std::memcpy(&value, p + at + 1, 4);
    if (value == r) break;
    at += kNumberBytes;
    while (depth > 0 && ++done[depth - 1] == 2) --depth;
  }
  int insert = at;
  if ((op == '*' || op == '/') && depth > 0 && done[depth - 1] == 1 && p[open[depth - 1]] == '*') {
    insert = open[depth - 1];  // a * (x op y) is written (a * x) op y
  }
  std::memcpy(out, p, static_cast<std::size_t>(insert));
  out[insert] = static_cast<std::uint8_t>(op);
  std::memcpy(out + insert + 1, p + insert, static_cast<std::size_t>(at - insert));
  WriteOperands(op, x, y, out + at + 1);
  std::memcpy(out + at + kStepBytes, p + at + kNumberBytes,
              static_cast<std::size_t>(length - at - kNumberBytes));
  return length + kStepBytes - kNumberBytes;
}

// Writes a partial expression as text; returns the bytes of p it took. A sum or difference is
// enclosed unless it is the whole expression; a product or quotient only right after "/ ".
int WriteExpression(const std::uint8_t* p, bool afterSlash, bool top, char*& out) {
  if (*p == 0) {
    std::int32_t value;
    std::memcpy(&value, p + 1, 4);
    out = std::to_chars(out, out + 11, value).ptr;
    return kNumberBytes;
  }
  const char op = static_cast<char>(*p);
  const bool enclosed = !top && Enclosed(op, afterSlash);
  if (enclosed) *out++ = '(';
  int used = 1 + WriteExpression(p + 1, enclosed ? false : afterSlash, false, out);
  *out++ = ' ';
  *out++ = op;
  *out++ = ' ';
  used += WriteExpression(p + used, op == '/', false, out);
  if (enclosed) *out++ = ')';
  return used;
}

// The distinct partial expressions of one multiset, each with its hits, packed one after
// another: a length byte, eight bytes of hits, the expression.
using PartialList = std::span<const std::uint8_t>;
constexpr int kEntryHead = 1 + 8;

template <class F>
void ForEachPartial(PartialList list, F&& f) {
  for (std::size_t at = 0; at < list.size();) {
    const int length = list[at];
    std::int64_t hits;
    std::memcpy(&hits, list.data() + at + 1, 8);
    f(list.data() + at + kEntryHead, length, hits);
    at += kEntryHead + static_cast<std::size_t>(length);
  }
}

// Gathers the partial expressions of one multiset, merging equal ones.
class PartialUnion {
 public:
  PartialUnion() : slots_(1024) {}

  void Clear() {
    entries_.clear();
    count_ = 0;
    if (++generation_ == 0) {  // after four billion multisets: forget the old marks
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
  }

  // Adds hits to the bytes, new or not.
  void Add(const std::uint8_t* p, int length, std::int64_t hits) {
    Add(p, length, hits, Hash(p, length));
  }

  // The same, with the bytes' Hash.
  void Add(const std::uint8_t* p, int length, std::int64_t hits, std::uint64_t hash) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const std::uint64_t tag = hash | 1u;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = tag & mask;; k = (k + 1) & mask) {
      Slot& s = slots_[k];
      if (s.generation != generation_) {
        const std::size_t at = entries_.size();
        s = {tag, static_cast<std::uint32_t>(at), generation_};
        entries_.resize(at + kEntryHead + static_cast<std::size_t>(length));
        entries_[at] = static_cast<std::uint8_t>(length);
        std::memcpy(entries_.data() + at + 1, &hits, 8);
        std::memcpy(entries_.data() + at + kEntryHead, p, static_cast<std::size_t>(length));
        ++count_;
        return;
      }
      if (s.tag == tag && entries_[s.entry] == length &&
          std::memcmp(entries_.data() + s.entry + kEntryHead, p,
                      static_cast<std::size_t>(length)) == 0) {
        std::int64_t sum;
        std::memcpy(&sum, entries_.data() + s.entry + 1, 8);
        sum += hits;
        std::memcpy(entries_.data() + s.entry + 1, &sum, 8);
        return;
      }
    }
  }

  static std::uint64_t Hash(const void* p, int length) {
    return HashBytes(
        std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(length)));
  }

  // What was added, in the packed form of a PartialList.
  PartialList Entries() const { return entries_; }

 private:
  struct Slot {
    std::uint64_t tag = 0;
    std::uint32_t entry = 0;
    std::uint32_t generation = 0;
  };

  void Grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t at = 0; at < entries_.size();) {
      const int length = entries_[at];
      const std::uint64_t tag = Hash(entries_.data() + at + kEntryHead, length) | 1u;
      std::size_t k = tag & mask;
      while (bigger[k].generation == generation_) k = (k + 1) & mask;
      bigger[k] = {tag, static_cast<std::uint32_t>(at), generation_};
      at += kEntryHead + static_cast<std::size_t>(length);
    }
    slots_ = std::move(bigger);
  }

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> entries_;
  std::size_t count_ = 0;
  std::uint32_t generation_ = 1;
};

// Bytes that stay where they are put, in large blocks: each worker keeps the partial
// expressions of the multisets it handles here (a block of its own for each, from the heap,
// would make the workers wait for each other in the allocator).
class Arena {
 public:
  PartialList Put(PartialList bytes) {
    if (bytes.empty()) return {};
    if (blocks_.empty() || used_ + bytes.size() > size_) {
      size_ = std::max(kBlock, bytes.size());
      blocks_.emplace_back(new std::uint8_t[size_]);
      used_ = 0;
    }
    std::uint8_t* at = blocks_.back().get() + used_;
    std::memcpy(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {at, bytes.size()};
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{256} << 10;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t size_ = 0;
};

// A step from a multiset to one of the next level, taken `times` times by the searchers (once for
// every pair of slots that holds its operands).
struct Step {
  std::int32_t x;
  std::int32_t y;
  std::int32_t value;
  std::uint32_t child;
  std::int64_t times;
  char op;
};

// Calls f(op, x, y, value, times, i, j) once for every distinct step from the sorted multiset
// `key` that is not skipped; i and j are the places in key of the numbers it takes.
template <class F>
void ForEachDistinctStep(const std::int32_t* key, int width, unsigned ops, F&& f) {
  int start[kSlots];
  std::int64_t size[kSlots];
  int groups = 0;
  for (int k = 0; k < width; ++k) {
    if (k > 0 && key[k] == key[k - 1]) {
      ++size[groups - 1];
    } else {
      start[groups] = k;
      size[groups++] = 1;
    }
  }
  static constexpr std::pair<unsigned, char> kOrder[] = {
      {kAdd, '+'}, {kMul, '*'}, {kSub, '-'}, {kDiv, '/'}};
  for (const auto& [bit, op] : kOrder) {
    if ((ops & bit) == 0) continue;
    const bool ordered = op == '-' || op == '/';
    for (int g = 0; g < groups; ++g) {
      for (int h = ordered ? 0 : g; h < groups; ++h) {
        std::int64_t times;
        int i = start[g];
        int j = start[h];
        if (g == h) {
          if (size[g] < 2) continue;
          times = ordered ? size[g] * (size[g] - 1) : size[g] * (size[g] - 1) / 2;
          j = i + 1;
        } else {
          times = size[g] * size[h];
        }
        std::int32_t value;
        if (ApplyOperator(op, key[i], key[j], value)) f(op, key[i], key[j], value, times, i, j);
      }
    }
  }
}

// The sorted multiset left when the numbers at places i and j of `key` give way to `value`.
inline void ChildKey(const std::int32_t* key, int width, int i, int j, std::int32_t value,
                     std::int32_t* out) {
  int n = 0;
  bool placed = false;
  for (int k = 0; k < width; ++k) {
    if (k == i || k == j) continue;
    if (!placed && value <= key[k]) {
      out[n++] = value;
      placed = true;
    }
    out[n++] = key[k];
  }
  if (!placed) out[n] = value;
}

// Where a multiset's partial expressions are; trivial, so that a level's room for them is not
// written before it is used.
struct PartialRef {
  const std::uint8_t* bytes;
  std::size_t length;

  PartialRef& operator=(PartialList list) {
    bytes = list.data();
    length = list.size();
    return *this;
  }
  operator PartialList() const { return {bytes, length}; }  // read as the list itself
  std::size_t size() const { return length; }
};

// The distinct multisets of one level, with their steps to the level below and what the search
// found below them. Its room is fixed when it is made: a multiset added is written in place and
// then published, so that other workers can take it up while more are added.
class Level {
 public:
  Level(int width, std::size_t capacity)
      : counts(new std::int64_t[capacity]),
        partials(new PartialRef[capacity]),
        width_(width),
        capacity_(capacity),
        keys_(new std::int32_t[capacity * static_cast<std::size_t>(width)]),
        slots_(64) {}

  // The multisets added so far; only for the worker that adds them, or once all are added.
  std::size_t Size() const { return size_; }
  // The multisets that any worker may take up.
  std::size_t Published() const { return published_.load(std::memory_order_acquire); }
  void Publish() { published_.store(size_, std::memory_order_release); }
  const std::int32_t* Key(std::size_t m) const { return keys_.get() + m * width_; }

  // The index of the sorted multiset `key`, added when it is new.
  std::uint32_t Add(const std::int32_t* key) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::uint64_t hash = MultisetTable::Hash(key, width_);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
      Slot& s = slots_[k];
      if (s.index == 0) {
        if (size_ == capacity_)
          throw std::logic_error("a level has more multisets than steps to them");
        s = {hash, static_cast<std::uint32_t>(size_ + 1)};
        std::copy(key, key + width_, keys_.get() + size_ * width_);
        counts[size_] = 0;
        partials[size_] = PartialList{};
        // Published in small batches: a store for every multiset would keep the waiting
        // workers reading a line of memory that is written all the time.
        if (++size_ % 32 == 0) Publish();
        return static_cast<std::uint32_t>(size_ - 1);
      }
      if (s.hash == hash && std::equal(key, key + width_, Key(s.index - 1))) return s.index - 1;
    }
  }

  // Filled in as the run goes, by multiset.
  // The calls of all enabled searchers on it (at least one); 0 until it is counted.
  std::unique_ptr<std::int64_t[]> counts;
  std::unique_ptr<PartialRef[]> partials;
  std::vector<std::uint32_t> firstStep;  // its steps: steps[firstStep[m] .. firstStep[m + 1])
  std::vector<Step> steps;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t index = 0;  // multiset index + 1; 0 when free
  };

  void Grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (const Slot& s : slots_) {
      if (s.index == 0) continue;
      std::size_t k = s.hash & mask;
      while (bigger[k].index != 0) k = (k + 1) & mask;
      bigger[k] = s;
    }
    slots_ = std::move(bigger);
  }

  int width_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  std::atomic<std::size_t> published_{0};
  std::unique_ptr<std::int32_t[]> keys_;
  std::vector<Slot> slots_;
};

struct RunState {
  RunState(const Problem& p, std::int32_t t, ResultWindow& w, std::atomic<bool>& s, unsigned o)
      : problem(p), target(t), window(w), stopped(s), ops(o) {}

  const Problem& problem;
  std::int32_t target;
  ResultWindow& window;
  std::atomic<bool>& stopped;
  bool wide = false;  // the row scans check steps side by side (RunOptions::WideScans)
  unsigned ops;
  std::vector<std::unique_ptr<Level>> levels;  // by width; levels 4 .. numberCount
  std::atomic<bool> fourMade{false};           // level 4 exists and takes multisets
  std::atomic<bool> levelsMade{false};         // every level has all its multisets

  std::atomic<std::int64_t> tests{0};
  std::atomic<std::int64_t> hits{0};
  SpinLock windowMutex;  // the window's calls come one at a time
  std::atomic<std::int64_t> lineCount{0};
  std::atomic<bool> outOfMemory{false};

  bool Stopped() const { return stopped.load(std::memory_order_relaxed); }
};

// The multisets of every level below the top, from the top down, with the steps between them.
// The multisets of four numbers are published as they are found.
void MakeLevels(RunState& run) {
  const int n = run.problem.NumberCount;
  run.levels[n] = std::make_unique<Level>(n, 1);
  std::int32_t top[kSlots];
  std::copy(run.problem.Numbers.begin(), run.problem.Numbers.begin() + n, top);
  SortNumbers(top, n);
  run.levels[n]->Add(top);
  const std::int64_t targetSize = std::abs(std::int64_t{run.target});
  const bool division = (run.ops & kDiv) != 0;
  for (int w = n; w >= 5; --w) {
    Level& level = *run.levels[w];
    // At most one multiset below for each step.
    run.levels[w - 1] = std::make_unique<Level>(
        w - 1, level.Size() * static_cast<std::size_t>(FullSteps(run.ops, w)));
    if (w == 5) run.fourMade.store(true, std::memory_order_release);
    Level& below = *run.levels[w - 1];
    level.firstStep.assign(level.Size() + 1, 0);
    level.steps.reserve(level.Size() * static_cast<std::size_t>(FullSteps(run.ops, w)));
    for (std::size_t m = 0; m < level.Size(); ++m) {
      level.firstStep[m] = static_cast<std::uint32_t>(level.steps.size());
      const std::int32_t* key = level.Key(m);
      // Without division, a multiset that cannot make the target makes every step below it.
      if (!division && w < n && OutOfReach(key, w, targetSize)) {
        level.counts[m] = FullCalls(run.ops, w);
        continue;
      }
      ForEachDistinctStep(key, w, run.ops,
                          [&](char op, std::int32_t x, std::int32_t y, std::int32_t value,
                              std::int64_t times, int i, int j) {
                            std::int32_t child[kSlots];
                            ChildKey(key, w, i, j, value, child);
                            level.steps.push_back({x, y, value, below.Add(child), times, op});
                          });
    }
    level.firstStep[level.Size()] = static_cast<std::uint32_t>(level.steps.size());
    below.Publish();
  }
  run.levelsMade.store(true, std::memory_order_release);
}

template <unsigned kOps>
class Worker {
 public:
  static constexpr std::int64_t kCalls = std::popcount(kOps);

  explicit Worker(RunState& run)
      : run_(run), target_(run.target), targetSize_(std::abs(std::int64_t{run.target})) {
    for (int a = 2; a <= kSlots; ++a) fullCalls_[a] = FullCalls(kOps, a);
    prefix_.resize(32);
    prefix_.resize(static_cast<std::size_t>(WriteTargetPart(prefix_.data(), target_, false)));
  }

  // A multiset of four numbers: everything below it, from its rows of three numbers.
  void Bottom(Level& level, std::size_t m) {
    const std::int32_t* key = level.Key(m);
    std::int32_t row[5] = {0, key[0], key[1], key[2], key[3]};
    if constexpr ((kOps & kDiv) == 0) {
      if (OutOfReach(key, 4, targetSize_)) {
        level.counts[m] = fullCalls_[4];
        return;
      }
    }
    // Nearly every row of four numbers meets nothing: where the processor can, all its steps
    // are checked side by side first.
    std::int64_t steps = 0;
    if (wideScan_ && !ScanLevel4(row, target_, kOps, steps)) {
      level.counts[m] = kCalls * (1 + steps);
      return;
    }
    union_.Clear();
    std::int64_t count = kCalls;
    ForEachDistinctStep(key, 4, kOps,
                        [&](char op, std::int32_t x, std::int32_t y, std::int32_t value,
                            std::int64_t times, int i, int j) {
                          std::int32_t three[4];
                          ChildKey(key, 4, i, j, value, three + 1);
                          above_ = {x, y, value, 0, times, op};
                          count += times * Three(three);
                        });
    level.counts[m] = count;
    level.partials[m] = arena_.Put(union_.Entries());
  }

  // A multiset of more numbers, from the partial expressions of the multisets below it.
  void Upper(Level& level, const Level& below, std::size_t m) {
    if (level.counts[m] != 0) return;  // counted when the levels were made: nothing below meets
    union_.Clear();
    std::int64_t count = kCalls;
    std::uint8_t out[kMaxPartial];
    for (std::uint32_t s = level.firstStep[m]; s < level.firstStep[m + 1]; ++s) {
      const Step& step = level.steps[s];
      count += step.times * below.counts[step.child];
      ForEachPartial(
          below.partials[step.child], [&](const std::uint8_t* p, int length, std::int64_t hits) {
            const int made = PutStep(p, length, step.op, step.x, step.y, step.value, out);
            union_.Add(out, made, hits * step.times);
          });
    }
    level.counts[m] = count;
    level.partials[m] = arena_.Put(union_.Entries());
  }

  // One step from the top row: its whole expressions, each into the share that its hash picks
  // (`shareBytes`: the bytes a share is likely to take). Returns the step's count of calls.
  std::int64_t Gather(const Step& step, const Level& below, std::size_t shareBytes) {
    std::uint8_t out[kMaxPartial];
    std::int64_t hits = 0;
    ForEachPartial(
        below.partials[step.child], [&](const std::uint8_t* p, int length, std::int64_t h) {
          hits += h * step.times;
          const int made = PutStep(p, length, step.op, step.x, step.y, step.value, out);
          const std::uint64_t hash = PartialUnion::Hash(out, made);
          std::vector<std::uint8_t>& share = shares_[hash >> (64 - kShareBits)];
          if (share.capacity() == 0) share.reserve(shareBytes);
          const std::size_t at = share.size();
          share.resize(at + kEntryHead + static_cast<std::size_t>(made));
          share[at] = static_cast<std::uint8_t>(made);
          std::memcpy(share.data() + at + 1, &hash, 8);
          std::memcpy(share.data() + at + kEntryHead, out, static_cast<std::size_t>(made));
        });
    run_.hits.fetch_add(hits, std::memory_order_relaxed);
    return step.times * below.counts[step.child];
  }

  // Lists the lines of one share of the whole expressions that all workers gathered: each
  // distinct expression is a distinct line.
  template <class Workers>
  void List(std::size_t share, const Workers& workers) {
    union_.Clear();
    for (const auto& worker : workers) {
      ForEachPartial(worker->shares_[share],
                     [&](const std::uint8_t* p, int length, std::int64_t hash) {
                       union_.Add(p, length, 0, static_cast<std::uint64_t>(hash));
                     });
    }
    text_.clear();
    ends_.clear();
    char line[kLineCapacity];
    std::memcpy(line, prefix_.data(), prefix_.size());
    ForEachPartial(union_.Entries(), [&](const std::uint8_t* p, int, std::int64_t) {
      char* end = line + prefix_.size();
      WriteExpression(p, false, true, end);
      text_.insert(text_.end(), line, end);
      ends_.push_back(text_.size());
    });
    std::lock_guard lock(run_.windowMutex);
    for (std::size_t k = 0, start = 0; k < ends_.size() && !run_.Stopped(); start = ends_[k++]) {
      run_.window.AddLine(std::string_view(text_.data() + start, ends_[k] - start));
      run_.lineCount.fetch_add(1, std::memory_order_relaxed);
    }
  }

  static constexpr int kShareBits = 6;

 private:
  // A row of three numbers (slots 1..3) left by the step above_: its call count; every hit below
  // it goes into union_.
  std::int64_t Three(const std::int32_t* row) {
    if (const std::int64_t quiet = CallsBelowQuietThree<kOps>(row, target_, wideScan_);
        quiet >= 0) {
      return quiet;
    }
    std::int64_t count = kCalls;
    ForEachStep<kOps>(row, 3, [&](char op, int i, int j, std::int32_t r) {
      count += kCalls;
      Two(r, row[6 - i - j], op, row[i], row[j]);
      return true;
    });
    return count;
  }

  // The last level, under the step op3 of x3 and y3 (and above_).
  void Two(std::int32_t x, std::int32_t y, char op3, std::int32_t x3, std::int32_t y3) {
    ForEachLastStepMeeting<kOps>(
        x, y, target_, [&](char op, std::int32_t left, std::int32_t right) {
          std::uint8_t two[kStepBytes];
          std::uint8_t three[kMaxPartial];
          std::uint8_t four[kMaxPartial];
          two[0] = static_cast<std::uint8_t>(op);
          WriteOperands(op, left, right, two + 1);
          const int length = PutStep(two, kStepBytes, op3, x3, y3, x, three);
          const int made =
              PutStep(three, length, above_.op, above_.x, above_.y, above_.value, four);
          union_.Add(four, made, above_.times);
        });
  }

  RunState& run_;
  const std::int32_t target_;
  const std::int64_t targetSize_;
  const bool wideScan_ = run_.wide;
  std::int64_t fullCalls_[kSlots + 1] = {};
  std::string prefix_;  // "<target> = "
  PartialUnion union_;
  Arena arena_;   // the partial expressions of the multisets this worker handled
  Step above_{};  // the step from a multiset of four numbers to the row of three being walked
  // The whole expressions of the top row's steps this worker took, by share: a length byte, the
  // expression's hash, the expression.
  std::vector<std::uint8_t> shares_[std::size_t{1} << kShareBits];
  std::vector<char> text_;  // the lines of a share, one after another
  std::vector<std::size_t> ends_;
};

template <unsigned kOps>
void Solve(RunState& run, int workerCount, RunMonitor* monitor) {
  const int n = run.problem.NumberCount;
  run.levels.resize(static_cast<std::size_t>(n) + 1);
  std::vector<std::unique_ptr<Worker<kOps>>> workers;
  workers.reserve(static_cast<std::size_t>(workerCount));
  for (int k = 0; k < workerCount; ++k) workers.push_back(std::make_unique<Worker<kOps>>(run));
  // The stages, each on all workers: the levels from four numbers up (a level needs only the one
  // below it), the top row's steps, then the lines they made, listed share by share. The first
  // worker makes the levels, and the others take up the multisets of four numbers meanwhile, as
  // they are published.
  const int levelStages = n - 4;
  const int stages = levelStages + 2;
  std::vector<std::atomic<std::size_t>> next(static_cast<std::size_t>(stages));
  // Above five numbers the multisets, and the top row's steps, are few and of very different
  // sizes: each stage takes them largest first (by the bytes of partial expressions they read),
  // so that no worker is left alone with a large one at the end. The orders are made between
  // the stages, once the sizes are known, in room taken when the levels are made.
  auto ordered = [&](int stage) { return stage >= 2 || stage == levelStages; };
  std::vector<std::vector<std::uint32_t>> orders(static_cast<std::size_t>(stages));
  std::vector<std::size_t> sizes;
  auto takeRoomForOrders = [&] {
    for (int stage = 1; stage <= levelStages; ++stage) {
      if (!ordered(stage)) continue;
      const std::size_t items =
          stage < levelStages ? run.levels[4 + stage]->Size() : run.levels[n]->steps.size();
      orders[static_cast<std::size_t>(stage)].resize(items);
      sizes.resize(std::max(sizes.size(), items));
    }
  };
  std::size_t shareBytes = 0;
  auto makeOrder = [&](int stage) {
    std::vector<std::uint32_t>& order = orders[static_cast<std::size_t>(stage)];
    if (stage < levelStages) {
      const Level& level = *run.levels[4 + stage];
      const Level& lower = *run.levels[3 + stage];
      for (std::size_t m = 0; m < order.size(); ++m) {
        sizes[m] = 0;
        for (std::uint32_t s = level.firstStep[m]; s < level.firstStep[m + 1]; ++s) {
          sizes[m] += lower.partials[level.steps[s].child].size();
        }
      }
    } else {
      const Level& top = *run.levels[n];
      const Level& below = *run.levels[n - 1];
      std::size_t total = 0;
      for (std::size_t s = 0; s < order.size(); ++s) {
        sizes[s] = below.partials[top.steps[s].child].size();
        total += sizes[s];
      }
      // Whole expressions are a step longer than those below; room for half as much again as
      // an even split.
      shareBytes = total / 64 * 3 / (2 * static_cast<std::size_t>(workerCount)) + 256;
    }
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) { return sizes[x] > sizes[y]; });
  };
  int finished = 0;
  std::barrier sync(workerCount, [&]() noexcept {
    ++finished;
    if (finished <= levelStages && ordered(finished) && !run.Stopped()) makeOrder(finished);
    if (monitor != nullptr) {
      monitor->Fraction.store(static_cast<double>(finished) / stages, std::memory_order_relaxed);
    }
  });
  auto item = [&](int stage, std::size_t k) -> std::size_t {
    const std::vector<std::uint32_t>& order = orders[static_cast<std::size_t>(stage)];
    return order.empty() ? k : order[k];
  };
  // Takes the items of a stage in chunks until they are gone or the run stops.
  auto forEach = [&](int stage, std::size_t items, std::size_t chunk, auto&& f) {
    while (!run.Stopped()) {
      const std::size_t first = next[static_cast<std::size_t>(stage)].fetch_add(chunk);
      if (first >= items) break;
      for (std::size_t k = first; k < std::min(items, first + chunk); ++k) f(k);
    }
  };
  // The same for the multisets of four numbers, while they are still being found: a chunk is
  // taken up once it is published, or once all are found.
  auto forEachFour = [&](std::size_t chunk, auto&& f) {
    while (!run.fourMade.load(std::memory_order_acquire)) {
      if (run.Stopped()) return;
      std::this_thread::yield();
    }
    Level& four = *run.levels[4];
    while (!run.Stopped()) {
      const std::size_t first = next[0].fetch_add(chunk);
      std::size_t published = four.Published();
      while (published < first + chunk && !run.levelsMade.load(std::memory_order_acquire)) {
        if (run.Stopped()) return;
        std::this_thread::yield();
        published = four.Published();
      }
      published = four.Published();
      if (first >= published) break;
      for (std::size_t k = first; k < std::min(published, first + chunk); ++k) f(four, k);
    }
  };
  auto runStage = [&](Worker<kOps>& worker, int stage) {
    if (stage == 0) {
      forEachFour(32, [&](Level& four, std::size_t m) { worker.Bottom(four, m); });
    } else if (stage < levelStages) {
      Level& level = *run.levels[4 + stage];
      const Level& lower = *run.levels[3 + stage];
      forEach(stage, level.Size(), 1,
              [&](std::size_t k) { worker.Upper(level, lower, item(stage, k)); });
    } else if (stage == levelStages) {
      const Level& top = *run.levels[n];
      const Level& below = *run.levels[n - 1];
      forEach(stage, top.steps.size(), 1, [&](std::size_t k) {
        run.tests.fetch_add(worker.Gather(top.steps[item(stage, k)], below, shareBytes),
                            std::memory_order_relaxed);
      });
    } else {
      forEach(stage, std::size_t{1} << Worker<kOps>::kShareBits, 1,
              [&](std::size_t share) { worker.List(share, workers); });
    }
  };
  RunWorkers(
      workerCount, run.stopped, run.outOfMemory,
      [&](int index) {
        Worker<kOps>& worker = *workers[static_cast<std::size_t>(index)];
        int stage = 0;
        try {
          if (index == 0) {
            MakeLevels(run);
            takeRoomForOrders();
          }
          for (; stage < stages; ++stage) {
            // After a stop or a failure (the levels may not all be made) a stage is only passed.
            if (stage == 0 || !run.Stopped()) runStage(worker, stage);
            if (stage + 1 < stages) sync.arrive_and_wait();
          }
        } catch (...) {
          // The others must not wait for this worker at the stages to come.
          if (stage + 1 < stages) sync.arrive_and_drop();
          throw;
        }
      },
      [&](int) { sync.arrive_and_drop(); });
}

template <unsigned kOps>
struct SolveBody {
  static void Run(RunState& run, int workers, RunMonitor* monitor) {
    Solve<kOps>(run, workers, monitor);
  }
};

}  // namespace

bool SuitsPartialSets(const Problem& problem) {
  return problem.NumberCount >= 5 && problem.NumberCount <= kMostNumbers &&
         problem.Operations.Any();
}

SolveResult SolvePartialSets(const Problem& problem, std::int32_t target, ResultWindow& window,
                             std::atomic<bool>& stopped, const RunOptions& options) {
  const unsigned ops = MaskOf(problem.Operations);
  RunState run(problem, target, window, stopped, ops);
  run.wide = UseWideScans(options);
  SolveResult result;
  if (!stopped.load()) {
    // The top-level calls of the searchers; each step of the top row adds its calls once its
    // expressions are gathered.
    run.tests = std::popcount(ops);
    Dispatch<SolveBody>(ops, run, WorkerCount(options, problem.NumberCount), options.Monitor);
    result.TestCount = run.tests.load();
    result.HitCount = run.hits.load();
    result.LineCount = run.lineCount.load();
    result.OutOfMemory = run.outOfMemory.load();
    if (options.Monitor != nullptr) {
      options.Monitor->Count.store(result.TestCount);
      if (!stopped.load()) options.Monitor->Fraction.store(1.0);
    }
  }
  stopped.store(true);
  return result;
}

}  // namespace quintavel
