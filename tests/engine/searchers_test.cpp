// The table of searchers: which one takes a run, and the names that front ends take.
#include "searchers.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "recorder.h"

namespace quintavel {
namespace {

using testing::MakeProblem;
using testing::Ops;
using testing::RunSolve;
using testing::RunSweep;

struct Choice {
  const char* name;
  bool solving;
  OperationSet operations;
  SearchPath asked;
  SearchPath taken;
};

// A searcher asked for takes a run it can take; any other run, and one asked of Automatic, goes
// to the fastest that can: the trees solve wherever some operation is on, and the walk takes the
// rest.
const Choice kChoices[] = {
    {"solving, automatic", true, Ops("+*-"), SearchPath::Automatic, SearchPath::ExpressionTrees},
    {"solving, automatic, no operation", true, {}, SearchPath::Automatic, SearchPath::Walking},
    {"solving, plain", true, Ops("+"), SearchPath::Plain, SearchPath::Plain},
    {"solving, plain, no operation", true, {}, SearchPath::Plain, SearchPath::Plain},
    {"solving, trees", true, Ops("/"), SearchPath::ExpressionTrees, SearchPath::ExpressionTrees},
    {"solving, trees, no operation", true, {}, SearchPath::ExpressionTrees, SearchPath::Walking},
    {"solving, walking", true, Ops("+*-/"), SearchPath::Walking, SearchPath::Walking},
    {"sweep, automatic", false, Ops("+*-"), SearchPath::Automatic, SearchPath::Walking},
    {"sweep, plain", false, Ops("+*-"), SearchPath::Plain, SearchPath::Plain},
    {"sweep, trees", false, Ops("+*-"), SearchPath::ExpressionTrees, SearchPath::Walking},
    {"sweep, walking", false, Ops("-"), SearchPath::Walking, SearchPath::Walking},
};

TEST(Searchers, EachRunGoesToTheSearcherThatCanTakeIt) {
  for (const Choice& choice : kChoices) {
    SCOPED_TRACE(choice.name);
    const Problem problem = MakeProblem({1, 2, 3}, choice.operations);
    const RunOptions options{choice.asked, 1};
    const SearchPath taken = choice.solving ? RunSolve(problem, 6, options).result.Path
                                            : RunSweep(problem, 0, 10, options).result.Path;
    EXPECT_EQ(taken, choice.taken);
    EXPECT_EQ(choice.solving ? SolvingSearcher(problem, choice.asked).path
                             : SweepingSearcher(choice.asked).path,
              choice.taken);
  }
}

TEST(Searchers, EveryNameLeadsBackToItsSearcher) {
  std::set<std::string> names;
  for (const Searcher& searcher : Searchers()) {
    SCOPED_TRACE(std::string(searcher.name));
    EXPECT_NE(searcher.path, SearchPath::Automatic);
    EXPECT_TRUE(names.emplace(searcher.name).second) << "a name given twice";
    EXPECT_EQ(PathName(searcher.path), searcher.name);
    EXPECT_EQ(PathFromName(searcher.name), searcher.path);
    EXPECT_TRUE(searcher.solve != nullptr || searcher.sweep != nullptr);
  }
  EXPECT_EQ(PathFromName("auto"), SearchPath::Automatic);
  EXPECT_EQ(PathFromName(PathName(SearchPath::Automatic)), SearchPath::Automatic);
  for (const char* unknown : {"", "fastest", "partial-sets", "Plain", "walking "}) {
    EXPECT_EQ(PathFromName(unknown), std::nullopt) << unknown;
  }
  EXPECT_EQ(PathNameList(), "auto, plain, expression-trees or walking");
}

}  // namespace
}  // namespace quintavel
