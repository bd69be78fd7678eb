// The tasks a walking run splits its work into.
#include <string>
#include <unordered_set>

#include "lines/substitution.h"
#include "quintavel/region.h"
#include "walk/walk.h"

namespace quintavel::walk {

namespace {

// Takes the first one or two levels of steps of a walking run up front, so that workers can share
// out what lies below. MakePlan sets up the starting row, then Expand and ExpandSteps call each
// other depth first, and each row that reaches the plan's level becomes a task. TableEntries
// separately sizes the table of one level.
void Expand(Plan& plan, unsigned ops, int a, const Row& row, StepRecord& steps);

// The children of one searcher's steps on `row`, in the searchers' order.
template <Op op>
void ExpandSteps(Plan& plan, unsigned ops, int a, const Row& row, StepRecord& steps) {
  ForEachPair<op>(row.data(), a, [&](int i, int j, std::int32_t r) {
    // Siblings overwrite the same record at level a; a task keeps its own copy.
    steps.Write(a, static_cast<char>(op), row[i], row[j]);
    Row child;
    RowTransition(row.data(), child.data(), a, i, j, r);
    Expand(plan, ops, a - 1, child, steps);
    return true;
  });
}

void Expand(Plan& plan, unsigned ops, int a, const Row& row, StepRecord& steps) {
  if (a == plan.level) {
    plan.tasks.push_back({row, steps});
    return;
  }
  const auto& order = a == plan.numberCount ? kTopOrder : kBelowOrder;
  for (const auto& [bit, symbol] : order) {
    if ((ops & bit) == 0) continue;
    // Counted even when the searcher finds no step; workers count only from the task rows down.
    ++plan.upperCalls;
    switch (static_cast<Op>(symbol)) {
      case Op::Add:
        ExpandSteps<Op::Add>(plan, ops, a, row, steps);
        break;
      case Op::Mul:
        ExpandSteps<Op::Mul>(plan, ops, a, row, steps);
        break;
      case Op::Sub:
        ExpandSteps<Op::Sub>(plan, ops, a, row, steps);
        break;
      case Op::Div:
        ExpandSteps<Op::Div>(plan, ops, a, row, steps);
        break;
    }
  }
}

}  // namespace

Plan MakePlan(const Problem& problem, bool markSilent, bool wideScans) {
  Plan plan;
  plan.wide = wideScans;
  plan.numberCount = problem.NumberCount;
  plan.level = problem.NumberCount - (problem.NumberCount >= 5 ? 2 : 1);
  const unsigned ops = MaskOf(problem.Operations);
  Row row{};
  for (int k = 0; k < problem.NumberCount; ++k) row[k + 1] = problem.Numbers[k];
  StepRecord steps;
  // At most one task for every path of steps down to the task level: reserved at once, the
  // list is not copied while it grows.
  std::int64_t paths = 1;
  for (int a = plan.level + 1; a <= plan.numberCount; ++a) paths *= FullSteps(ops, a);
  plan.tasks.reserve(static_cast<std::size_t>(paths));
  Expand(plan, ops, problem.NumberCount, row, steps);
  if (!markSilent) return plan;
  std::unordered_set<std::string> seen;
  std::string key;
  Substitution substitution;
  for (Task& task : plan.tasks) {
    // The first task with a given key lists its lines; later ones are silent but still searched
    // for their counts.
    if (substitution.Build(task.row.data(), task.steps, plan.level, plan.numberCount)) {
      substitution.Key(key);
      task.silent = !seen.insert(key).second;
    }
  }
  return plan;
}

std::size_t TableEntries(int numberCount, int level) {
  int top = numberCount <= 7 ? 14 : numberCount == 8 ? 21 : 23;
  // With a budget of 1 GiB, 64 bytes an entry may fill 128 MiB, so 23 drops to 21; 0 lowers
  // nothing.
  const std::uint64_t memory = MemoryBudget();
  while (top > 16 && memory > 0 && (std::uint64_t{64} << top) > memory / 8) --top;
  // Each level above 4 halves the entries, down to 4096 at least: a top of 21 gives level 6 2^19.
  return std::size_t{1} << std::max(12, top - (level - 4));
}

}  // namespace quintavel::walk
