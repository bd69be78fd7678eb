// Solving by building each line from the expressions of its two parts.
//
// Which lines a run lists. A line is written from the search's last step up: the last step is
// the whole expression to begin with, and each earlier step, from the latest to the first, goes
// in place of the leftmost number of its value in the text so far. So a line is an expression
// tree over the starting numbers (each step with its two operands), and the lines of a run are
// exactly the texts of the trees whose value is the target and in which
//   (1) the operands of every sum and product stand smaller first (equal ones either way), and
//   (2) the steps can be written back in some order, each after the step it stands in (the last
//       step first), so that each goes in place of the leftmost number of its value in the text
//       so far, which is where the tree has it.
// (2) asks nothing of a step whose value no number or step left of it has. Where one does, the
// order matters: from 2 5 1 1 with + -, the tree (2 + 5) - (1 + 1) is met, since 1 + 1 is written
// back into [7] - [2] before 2 + 5 shows the starting number 2 to its left.
//
// Every line has both. (1) is how steps are written. For (2), take the order in which the
// search's record writes the steps back: each step goes where the text shows the leftmost
// number of its value, and that is where the finished line has it.
//
// Every such tree is met. Let a tree have (1) and (2) with a written-back order w, and let the
// search take its steps in the reverse of w. Each step comes after the steps of its operands, so
// both operands are numbers in play when it is taken, and its value is exact and fits in 32 bits
// (it is a value of the tree), so the search takes it: it tries every pair of numbers in play
// with every enabled operation. Writing that path's line back goes through w: the numbers shown
// after each step of w are the numbers in play before it was taken, each step goes in place of
// the leftmost number of its value, which by (2) is where the tree has it, and by (1) its
// operands are written as the tree has them. So the line is the tree's text.
//
// (2) is a property of the whole tree: whether a step may go first depends on what stands left
// of it in the whole line. But a tree has (2) only where each of its parts, written alone, has
// it, and a tree whose operands have it has it too unless a step of its right operand has a
// value of its left one (trees/part_builder.h, Builder::BuildWay). So the parts are built from
// the target down, with (1), each dropped as soon as it fails (2) alone: a part of few numbers
// is written out with all its values, and a part of many is only asked for one value at a
// time, with what its own parts can make (OrderCheck::Met, trees/order_check.h). No line is met
// once for every order of its steps, as the search meets it.
//
// Products and quotients are not enclosed, so a * (b * c) and (a * b) * c, or a * (b / c) and
// (a * b) / c, are written alike; these are the only trees that share a text, as everything else
// in a line shows where its parentheses go. Of the trees met that share a line, only the first
// in a fixed order is listed (OrderCheck::FirstOfItsText), so each line is listed once and no
// line needs to be looked up among those found.
//
// The counts. A path of the search is a tree over the numbers (equal numbers told apart by
// their places) with an order of its steps, so the hits are counted part by part: both parts'
// hits, the ways to interleave their steps, and the ways to share out equal numbers. The test
// count follows from the numbers alone; without division every step is taken and it has a closed
// form, with division the search counts it.
#include "trees/expression_trees.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lines/line_grammar.h"
#include "lines/line_keys.h"
#include "rows.h"
#include "rules.h"
#include "store/key_runs.h"
#include "trees/call_count.h"
#include "trees/order_check.h"
#include "trees/part_builder.h"
#include "trees/progress_bar.h"
#include "walk/walk.h"
#include "workers.h"

namespace quintavel {

// The builder of parts and the progress bar serve this file alone.
using namespace trees;

// The trees of parts of Builder::kWritten + 1 numbers that the workers of a run keep between
// them: about 500 MB at most, which a run that builds that many has within its budget of 16
// bytes a line and 1 GB.
constexpr std::size_t kKeptParts = std::size_t{6} << 20;

bool SuitsExpressionTrees(const Problem& problem) {
  return problem.NumberCount >= 3 && problem.NumberCount <= kSlots && problem.Operations.Any();
}

SolveResult SolveExpressionTrees(const Problem& problem, std::int32_t target, ResultWindow& window,
                                 std::atomic<bool>& stopped, const RunOptions& options) {
  const unsigned ops = MaskOf(problem.Operations);
  SolveResult result;
  if (stopped.load()) return result;
  RunMonitor* monitor = options.Monitor;
  // How far the final sort is; it outlives the bar, whose clock reads it until the end.
  LineKeyRuns::SortProgress sort;
  Bar bar(monitor);

  // Step 1. The numbers in order, their codes in the keys, and the values of their parts.
  const Numbers numbers(problem);
  const ValueTable table(numbers, ops);
  const LineKeyCodec codec(problem, target);
  std::uint8_t codes[kSlots] = {};
  std::int32_t valueOfCode[16] = {};
  for (int i = 0; i < numbers.Size(); ++i) {
    codes[i] = codec.NumberCode(numbers.Value(i));
    valueOfCode[codes[i]] = numbers.Value(i);
  }

  // Step 2. The calls of the whole search. Without division nothing is skipped while no value
  // can pass 32 bits (each is at most the product of the numbers' sizes, each taken as at least
  // 2), and the calls have a closed form. Otherwise they come from the values of the numbers'
  // subsets (call_count.h), or, where their tables would take too much memory, from a walk of
  // the search that only counts. The trees of the subsets also give the calls of each part of
  // the work, which a stopped run counts (step 6).
  const bool closedCount =
      (ops & kDiv) == 0 && NoStepOverflows(problem.Numbers.data(), problem.NumberCount);
  bool oom = false;
  // The bar's shares, roughly the phases' time on nine numbers: the count by the subsets' values,
  // the tables and last steps before the lines, and the sort after them, which takes about a
  // tenth of the time the lines took.
  const double countShare = closedCount ? 0.0 : 0.05;
  constexpr double kTablesShare = 0.03;
  constexpr double kSortShare = 0.08;
  std::int64_t fullCount = 0;
  std::vector<std::int64_t> trees;
  // The values of the multisets of two numbers and more that the count tabulates, which give
  // their hits (Builder::UseTables). They are worth their memory where some multisets are too
  // large to be written out.
  SubsetTables subsets;
  subsets.From = 2;
  const bool withTables = problem.NumberCount - 3 > Builder::kWritten;
  if (closedCount) {
    fullCount = FullCalls(ops, problem.NumberCount);
    trees = TreesWithoutSkips(ops, problem.NumberCount);
  } else if (const std::optional<std::int64_t> calls = CountCallsBySubsets(
                 problem, stopped, WorkerCount(options, problem.NumberCount), monitor, countShare,
                 SubsetValueBound(), oom, &trees, withTables ? &subsets : nullptr)) {
    fullCount = *calls;
  } else if (!stopped.load()) {
    fullCount = walk::CountSolvingCalls(problem, stopped, options, countShare, oom);
    trees.clear();
  }

  const int workers = WorkerCount(options, problem.NumberCount);
  std::atomic<bool> outOfMemory{false};
  std::shared_ptr<const LineStore> lines;
  bool built = false;  // lines were added
  bool listed = true;  // every line added was handed over
  // The calls of the work finished so far.
  std::optional<FinishedCalls> finished;
  try {
    if (stopped.load()) throw NoLines();
    bar.Show(countShare);
    if (closedCount && withTables) {
      TabulateSubsets(problem, stopped, workers, SubsetValueBound(), oom, subsets, monitor,
                      kTablesShare / 2);
      if (stopped.load()) throw NoLines();
    }
    // The last steps before the lines cannot tell how far they are.
    bar.DriftAtPace(countShare + kTablesShare);
    // They stay while the lines are built: where they would take much of the memory the keys
    // need, the hits come from the ways instead.
    std::size_t tabled = 0;
    for (const SubsetValues& values : subsets.BySet) tabled += values.Size();
    if (tabled > SubsetValueBound() / 8) subsets.BySet.clear();
    // Multisets of the numbers, by the mask of their first places in ascending order, as sets of
    // the places in the problem.
    std::vector<std::uint16_t> setOf(static_cast<std::size_t>(numbers.All()) + 1, 0);
    {
      int placeAt[kSlots] = {};
      unsigned taken = 0;
      for (int p = 0; p < problem.NumberCount; ++p) {
        int at = 0;
        while (numbers.Value(at) != problem.Numbers[static_cast<std::size_t>(p)] ||
               (taken >> at & 1u) != 0) {
          ++at;
        }
        taken |= 1u << at;
        placeAt[at] = p;
      }
      for (std::size_t m = 1; m < setOf.size(); ++m) {
        for (int at = 0; at < numbers.Size(); ++at) {
          if ((m >> at & 1u) != 0) setOf[m] |= static_cast<std::uint16_t>(1u << placeAt[at]);
        }
      }
    }
    if (!trees.empty()) finished.emplace(problem.NumberCount, trees, std::popcount(ops));

    // Step 3. The parts of the work: the splits of the numbers into two multisets, each with the
    // last steps that join its two sides into the target. A split of the numbers' places belongs
    // to the part of its two multisets.
    const auto allPlaces = static_cast<unsigned>(numbers.All());
    auto multisetOf = [&](unsigned places) {
      unsigned mask = 0;
      for (int p = 0; p < problem.NumberCount; ++p) {
        if ((places >> p & 1u) == 0) continue;
        int at = 0;
        while (numbers.Value(at) != problem.Numbers[static_cast<std::size_t>(p)]) ++at;
        while ((mask >> at & 1u) != 0) ++at;
        mask |= 1u << at;
      }
      return mask;
    };
    auto partOf = [](unsigned left, unsigned right) { return std::min(left, right); };
    std::vector<std::vector<unsigned>> placesOf(allPlaces + 1);
    for (unsigned places = 1; places < allPlaces; places += 2) {  // those holding place 0
      placesOf[partOf(multisetOf(places), multisetOf(allPlaces ^ places))].push_back(places);
    }
    std::vector<int> open(allPlaces + 1, 0);  // by part: its last steps not built yet
    // Under the progress lock once the workers run: the window hears of the count there.
    auto finish = [&](unsigned part) {
      if (!finished) return;
      const std::int64_t before = finished->Calls();
      for (const unsigned places : placesOf[part]) finished->Finish(places);
      if (finished->Calls() == before) return;
      if (monitor != nullptr) monitor->Count.store(finished->Calls(), std::memory_order_relaxed);
      window.ShowProgress(finished->Calls());
    };

    // A target beyond the product of the numbers' sizes (each taken as at least 2) is met by
    // nothing: no line, no hit.
    std::vector<Decomposition> top;
    Builder first(numbers, table, ops, stopped);
    first.SetCodes(codes);
    first.UseTables(&subsets, &setOf);
    if (!OutOfReach(problem.Numbers.data(), problem.NumberCount, std::abs(std::int64_t{target}))) {
      // The values of the parts of few numbers, made before the workers share them.
      for (int m = 1; m <= numbers.All(); ++m) {
        if (std::popcount(unsigned(m)) <= Builder::kWritten) table.Of(m);
      }
      // The multisets beyond the tables asked for hits, found from the top down and made from
      // the smallest up, each size shared out among the workers: a multiset's ways ask only for
      // smaller ones, which are made by then. The first builder takes them all over.
      if (first.Tabled()) {
        const int n = numbers.Size();
        std::vector<std::vector<std::uint64_t>> asked(static_cast<std::size_t>(n) + 1);
        std::vector<std::uint64_t> found;
        first.Asked(numbers.All(), target, found);
        for (int size = n - 1; size > first.TabledUpTo(); --size) {
          for (const std::uint64_t key : found) {
            asked[static_cast<std::size_t>(NumbersIn(static_cast<int>(key >> 32)))].push_back(key);
          }
          found.clear();
          std::vector<std::uint64_t>& keys = asked[static_cast<std::size_t>(size)];
          std::sort(keys.begin(), keys.end());
          keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
          if (size - 1 == first.TabledUpTo()) break;  // they ask only for tabled ones
          for (const std::uint64_t key : keys) {
            first.Asked(static_cast<int>(key >> 32),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(key)), found);
          }
        }
        for (int size = first.TabledUpTo() + 1; size < n && !stopped.load(); ++size) {
          const std::vector<std::uint64_t>& keys = asked[static_cast<std::size_t>(size)];
          std::vector<std::unique_ptr<Builder>> builders(static_cast<std::size_t>(workers));
          std::atomic<std::size_t> next{0};
          RunWorkers(workers, stopped, outOfMemory, [&](int index) {
            auto own = std::make_unique<Builder>(numbers, table, ops, stopped);
            own->UseTables(&subsets, &setOf);
            own->Share(first);
            for (std::size_t k; !stopped.load(std::memory_order_relaxed) &&
                                (k = next.fetch_add(1)) < keys.size();) {
              own->Make(keys[k]);
            }
            builders[static_cast<std::size_t>(index)] = std::move(own);
          });
          for (const std::unique_ptr<Builder>& own : builders) {
            if (own != nullptr) first.Adopt(*own);
          }
        }
        if (stopped.load()) {
          oom = oom || outOfMemory.load();
          throw NoLines();
        }
      }
      top = first.Ways(numbers.All(), target);
      result.HitCount = first.Hits(numbers.All(), target);
    }
    for (const Decomposition& d : top) ++open[partOf(d.left, d.right)];
    // A part without a last step that meets the target has nothing to build.
    for (unsigned part = 0; part <= allPlaces; ++part) {
      if (open[part] == 0 && !placesOf[part].empty()) finish(part);
    }
    if (top.empty()) throw NoLines();

    // Step 4. The order of the work: part by part, so that a stop finds as many parts finished
    // as it can; the parts of least work first, so that the count grows from the start, and in
    // each part the last steps of most work first, so that no worker is left alone with a large
    // one at the end. A last step's work is
    // the trees of its two sides: their hits, each tree met once for every order of its steps,
    // over the orders a tree of that many numbers has on average (all steps taken).
    double orders[kSlots + 1] = {0, 1};
    {
      double ordered[kSlots + 1] = {0, 1};
      double plain[kSlots + 1] = {0, 1};
      for (int k = 2; k <= kSlots; ++k) {
        for (int l = 1; l < k; ++l) {
          const auto ways = static_cast<double>(Binomial(k - 1, l - 1));
          ordered[k] +=
              ways * static_cast<double>(Binomial(k - 2, l - 1)) * ordered[l] * ordered[k - l];
          plain[k] += ways * plain[l] * plain[k - l];
        }
        orders[k] = ordered[k] / plain[k];
      }
    }
    auto work = [&](int part, std::int32_t value) {
      return static_cast<double>(first.Hits(part, value)) / orders[std::popcount(unsigned(part))];
    };
    // The bar weighs a last step with one number on a side at 0.6 of its work: such steps take
    // about 0.6 times the time for their work of the others, which take about the same
    // (measured on one worker over every last step of two nine-number runs).
    constexpr double kOneNumberSide = 0.6;
    std::vector<double> weight(top.size());
    std::vector<double> barWeight(top.size());
    std::vector<double> partWeight(allPlaces + 1, 0);
    std::vector<std::size_t> order(top.size());
    double total = 0;  // of the bar's weights
    for (std::size_t k = 0; k < top.size(); ++k) {
      weight[k] = work(top[k].left, top[k].a) * work(top[k].right, top[k].b);
      const bool oneNumber = std::popcount(top[k].left) == 1 || std::popcount(top[k].right) == 1;
      barWeight[k] = oneNumber ? kOneNumberSide * weight[k] : weight[k];
      total += barWeight[k];
      partWeight[partOf(top[k].left, top[k].right)] += weight[k];
      order[k] = k;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      const unsigned px = partOf(top[x].left, top[x].right);
      const unsigned py = partOf(top[y].left, top[y].right);
      if (px == py) return weight[x] > weight[y];
      return partWeight[px] != partWeight[py] ? partWeight[px] < partWeight[py] : px < py;
    });

    // Step 5. The lines, on every worker: each tree that meets the target and passes the order
    // check (and, where another grouping reads alike, is the first of its text) is added as its
    // key.
    LineKeyRuns keys(workers);
    std::atomic<std::size_t> next{0};
    std::mutex progressMutex;
    double done = 0;
    double building = 0;  // the bar's weight of the last steps being built
    const double buildFrom = bar.Shown();
    const double buildShare = 1 - kSortShare - buildFrom;
    bar.Show(buildFrom);
    const auto buildStart = std::chrono::steady_clock::now();
    auto buildSeconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();
    };
    // Under the progress lock: the clock moves the bar toward the middle of the last steps
    // being built, at the pace of those built so far (a large one can take seconds), or before
    // the first is built, at the run's pace so far. Not to their end: they began before, and
    // the others' work goes on meanwhile.
    const double runPace = bar.SecondsPerShare();
    auto drift = [&] {
      const double half = building / 2;
      const double seconds =
          done > 0 ? buildSeconds() / done * half : runPace * buildShare * half / total;
      bar.Drift(buildFrom + buildShare * (done + half) / total, seconds);
    };
    RunWorkers(workers, stopped, outOfMemory, [&](int index) {
      Builder own(numbers, table, ops, stopped);
      own.SetCodes(codes);
      own.Share(first);
      own.UseTables(&subsets, &setOf);
      own.KeepParts(kKeptParts / static_cast<std::size_t>(workers));
      LineKeyRuns::Writer& out = keys.For(index);
      OrderCheck check;
      std::int32_t leaves[kSlots];
      char operators[kSlots];
      auto add = [&](const Frag& f) {
        // The builder handed on only trees that pass the order check. A tree whose chains are
        // all grouped from the left is the first of its text.
        if (f.nested) {
          // The starting numbers and the operators in text order, from the tokens.
          int n = 0;
          int k = 0;
          EachCode(f, [&](unsigned code) {
            if (code > LineKeyCodec::kOpen) {
              leaves[n++] = valueOfCode[code];
            } else if (const char op = LineKeyCodec::OperatorOf(code); op != 0) {
              operators[k++] = op;
            }
          });
          if (!check.FirstOfItsText(f.shape, f.steps, leaves, operators)) return;
        }
        out.Add({static_cast<std::uint64_t>(f.tokens >> 64), static_cast<std::uint64_t>(f.tokens)});
      };
      for (std::size_t k;
           !stopped.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < top.size();) {
        const Decomposition& d = top[order[k]];
        {
          const std::lock_guard lock(progressMutex);
          building += barWeight[order[k]];
          drift();
        }
        own.BuildWay(d, target, add);
        // A stop may have cut the build short: its part stays unfinished.
        if (stopped.load(std::memory_order_relaxed)) break;
        const std::lock_guard lock(progressMutex);
        if (const unsigned part = partOf(d.left, d.right); --open[part] == 0) finish(part);
        building -= barWeight[order[k]];
        done += barWeight[order[k]];
        bar.Show(buildFrom + buildShare * done / total);
        drift();
      }
    });
    built = true;
    oom = oom || outOfMemory.load();
    // Step 6. The list. Every line was added once. A run stopped before or while its lines are
    // sorted hands them over at once, each part of the list sorted when it is first read, so
    // that a window lists them without waiting.
    bar.Sort(sort);
    lines = keys.Take(codec, workers, &stopped, &sort, !options.SortWhileRead);
  } catch (const NoLines&) {
  } catch (const std::bad_alloc&) {
    oom = true;
    listed = !built;
  }
  result.OutOfMemory = oom;
  if (lines != nullptr) {
    result.LineCount = static_cast<std::int64_t>(lines->Size());
    try {
      if (result.LineCount > 0) window.TakeLines(std::move(lines));
    } catch (const std::bad_alloc&) {
      result.OutOfMemory = true;  // the window could not take them all
      listed = false;
    }
  }

  // Step 7. The test count. A complete run counts every call of the search. A stopped one
  // counts the calls of the nodes whose last steps all lie in finished parts, whose lines are
  // all listed (FinishedCalls); so does a run that ran out of memory, unless its lines could
  // not all be handed over. Where the count came from the counting walk, a stopped run counts
  // none.
  const bool complete = !stopped.load() && !result.OutOfMemory;
  if (complete) {
    result.TestCount = fullCount;
  } else if (finished && listed) {
    result.TestCount = finished->Calls();
  }
  if (monitor != nullptr) monitor->Count.store(result.TestCount);
  if (complete) bar.Full();
  stopped.store(true);
  return result;
}

}  // namespace quintavel
