// The main window's bookkeeping without a window: when a run has come to its end, when it must
// go on with files that got no turn from it, what it announces, and what a failed row says.
#include "app/BatchBook.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const TJobView Waiting{};
const TJobView Running{true, false, false};
// Its run has ended (the converter's flags), whether or not the window has heard of it yet.
const TJobView Over{false, true, true};
const TJobView Failed{false, true, false};

// A book with ARows rows and a run over them.
TBatchBook RunOf(int ARows, bool AThreaded) {
  TBatchBook book;
  for (int i = 0; i < ARows; ++i) book.AppendRow();
  book.StartRun(AThreaded);
  return book;
}

enum class TRemoved { Finished, Running, Waiting };

struct TRemovalCase {
  TRemoved Removed;
  bool Threaded;
};

std::string RemovalName(const TRemovalCase& ACase) {
  static const char* const removed[] = {"Finished", "Running", "Waiting"};
  return std::string(removed[static_cast<int>(ACase.Removed)]) + (ACase.Threaded ? "Workers" : "MainThread");
}

class BatchBookRemovalTest : public ::testing::TestWithParam<TRemovalCase> {};

// Four files, one worker (or the main thread): a ended, b runs, c and d wait. The converter
// gives turns by position, and removing a row before its next position moves the file behind
// into a position it has passed: that file gets no turn from this run.
TEST_P(BatchBookRemovalTest, EveryOtherFileOfTheRunConvertsAndTheRunEndsOnce) {
  const TRemovalCase c = GetParam();
  TBatchBook book = RunOf(4, c.Threaded);
  const uint64_t a = book.KeyOfRow(0), b = book.KeyOfRow(1), cc = book.KeyOfRow(2), d = book.KeyOfRow(3);
  book.JobEnded(0, true);
  book.TurnDue(3, 1);  // main thread: a's end gives b its turn
  ASSERT_EQ(book.Check({Over, Running, Waiting, Waiting}), TRunStep::None);

  uint64_t skipped = 0;
  std::vector<uint64_t> converted;
  switch (c.Removed) {
    case TRemoved::Finished:
      book.RemoveRow(0);
      // b ends and the converter's next position (2) now holds d: c is passed over.
      book.JobEnded(0, true);
      book.TurnDue(2, 2);
      EXPECT_EQ(book.Check({Over, Waiting, Running}), TRunStep::None);
      book.JobEnded(2, true);
      book.TurnDue(1, 3);
      skipped = cc;
      converted = {b, d};
      break;
    case TRemoved::Running:
      // b is stopped; its end gives c its turn before it leaves, so d moves into a passed position.
      book.JobEnded(1, false);
      book.TurnDue(2, 2);
      book.RemoveRow(1);
      EXPECT_EQ(book.Check({Over, Running, Waiting}), TRunStep::None);
      book.JobEnded(1, true);
      book.TurnDue(1, 3);
      skipped = d;
      converted = {a, cc};
      break;
    case TRemoved::Waiting:
      book.RemoveRow(2);
      book.JobEnded(1, true);
      book.TurnDue(2, 2);
      EXPECT_EQ(book.Check({Over, Over, Running}), TRunStep::None);
      book.JobEnded(2, true);
      book.TurnDue(1, 3);
      converted = {a, b, d};
      break;
  }
  std::vector<TJobView> views(book.RowCount(), Over);
  if (skipped) views[book.RowOfKey(skipped)] = Waiting;
  if (skipped) {
    ASSERT_EQ(book.Check(views), TRunStep::Continue) << "the file that got no turn waits for none";
    // The ended rows go down; the run goes on with the file that waits.
    const std::vector<int> retire = book.RowsToRetire(views);
    ASSERT_EQ(static_cast<int>(retire.size()), book.RowCount() - 1);
    for (int i = static_cast<int>(retire.size()) - 1; i >= 0; --i) book.RetireRow(retire[i]);
    ASSERT_EQ(book.RowCount(), 1);
    EXPECT_EQ(book.KeyOfRow(0), skipped);
    book.ContinueRun();
    EXPECT_EQ(book.Check({c.Threaded ? Running : Waiting}), TRunStep::None) << "its turn is on its way";
    book.JobEnded(0, true);
    book.TurnDue(0, 1);
    views = {Over};
    converted.push_back(skipped);
  }
  EXPECT_EQ(book.Check(views), TRunStep::Ended);
  book.EndRun();
  EXPECT_EQ(book.Check(views), TRunStep::None) << "an ended run is announced once";
  const TAnnouncement said = book.Announcement();
  EXPECT_EQ(said.Kind, TAnnouncement::Complete);
  EXPECT_EQ(said.Total, 3);
  for (const uint64_t key : converted) EXPECT_TRUE(book.Counted(key)) << key;
  if (c.Removed == TRemoved::Finished) {
    EXPECT_FALSE(book.Counted(a)) << "a removed row leaves the run";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BatchBookRemovalTest,
                         ::testing::Values(TRemovalCase{TRemoved::Finished, true}, TRemovalCase{TRemoved::Running, true},
                                           TRemovalCase{TRemoved::Waiting, true},
                                           TRemovalCase{TRemoved::Finished, false},
                                           TRemovalCase{TRemoved::Running, false},
                                           TRemovalCase{TRemoved::Waiting, false}),
                         [](const auto& AInfo) { return RemovalName(AInfo.param); });

TEST(BatchBookTest, AJobWhoseEndIsStillOnItsWayKeepsTheRunGoing) {
  TBatchBook book = RunOf(2, true);
  book.JobEnded(0, true);
  // The converter says job 1 has ended; its report is still queued for the window.
  EXPECT_EQ(book.Check({Over, Over}), TRunStep::None);
  book.JobEnded(1, false);
  EXPECT_EQ(book.Check({Over, Failed}), TRunStep::Ended);
  const TAnnouncement said = book.Announcement();
  EXPECT_EQ(said.Kind, TAnnouncement::Failures);
  EXPECT_EQ(said.Failed, 1);
  EXPECT_EQ(said.Total, 2);
}

TEST(BatchBookTest, OnTheMainThreadATurnHeldByTheTimerKeepsTheRunGoing) {
  TBatchBook book = RunOf(3, false);
  EXPECT_EQ(book.Check({Waiting, Waiting, Waiting}), TRunStep::None) << "the first turn comes by a timer";
  book.JobEnded(0, true);
  book.TurnDue(2, 1);
  EXPECT_EQ(book.Check({Over, Waiting, Waiting}), TRunStep::None);
  // Removing the job whose turn the timer holds cancels that turn: nothing more comes.
  book.RemoveRow(1);
  EXPECT_EQ(book.Check({Over, Waiting}), TRunStep::Continue);
}

TEST(BatchBookTest, NoTurnIsDueOncePositionsOrTurnsRunOut) {
  const struct {
    int Pending, Next;
    TRunStep Step;
  } cases[] = {{1, 2, TRunStep::None}, {0, 2, TRunStep::Continue}, {1, 3, TRunStep::Continue}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Pending << " pending, next " << c.Next);
    TBatchBook book = RunOf(3, false);
    book.JobEnded(0, true);
    book.JobEnded(1, true);
    book.TurnDue(c.Pending, c.Next);
    EXPECT_EQ(book.Check({Over, Over, Waiting}), c.Step);
  }
}

// A file added during a run belongs to it, whether the converter gives it a turn or not; one
// added once the run has ended or was stopped waits for the next Start.
struct TAddedCase {
  const char* Name;
  bool Threaded;
  bool GetsATurn;  // the converter's run still had a turn to give when it was listed
};

void PrintTo(const TAddedCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class BatchBookAddedTest : public ::testing::TestWithParam<TAddedCase> {};

TEST_P(BatchBookAddedTest, AFileAddedDuringARunEndsWithItAndCountsInItsAnnouncement) {
  const TAddedCase c = GetParam();
  TBatchBook book = RunOf(2, c.Threaded);
  book.JobEnded(0, true);
  book.TurnDue(1, 1);
  const uint64_t added = book.AppendRow();
  book.JobEnded(1, true);
  book.TurnDue(c.GetsATurn ? 1 : 0, 2);
  if (c.GetsATurn) {
    // Given its turn by the run; on the main thread the timer holds it.
    EXPECT_EQ(book.Check({Over, Over, c.Threaded ? Running : Waiting}), TRunStep::None);
    book.JobEnded(2, false);
    book.TurnDue(0, 3);
    EXPECT_EQ(book.Check({Over, Over, Failed}), TRunStep::Ended);
  } else {
    ASSERT_EQ(book.Check({Over, Over, Waiting}), TRunStep::Continue) << "the run has not ended before the file";
    const std::vector<int> retire = book.RowsToRetire({Over, Over, Waiting});
    ASSERT_EQ(retire, (std::vector<int>{0, 1}));
    book.RetireRow(1);
    book.RetireRow(0);
    book.ContinueRun();
    EXPECT_EQ(book.Check({c.Threaded ? Running : Waiting}), TRunStep::None) << "its turn is on its way";
    book.JobEnded(0, false);
    book.TurnDue(0, 1);
    EXPECT_EQ(book.Check({Failed}), TRunStep::Ended);
  }
  book.EndRun();
  const TAnnouncement said = book.Announcement();
  EXPECT_EQ(said.Kind, TAnnouncement::Failures);
  EXPECT_EQ(said.Total, 3);
  EXPECT_EQ(said.Failed, 1);
  EXPECT_FALSE(book.Counted(added));
}

INSTANTIATE_TEST_SUITE_P(Runs, BatchBookAddedTest,
                         ::testing::Values(TAddedCase{"WorkersNoTurn", true, false},
                                           TAddedCase{"WorkersTurn", true, true},
                                           TAddedCase{"MainThreadNoTurn", false, false},
                                           TAddedCase{"MainThreadTurn", false, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(BatchBookTest, AFileAddedAfterTheRunEndedOrWasStoppedWaitsForTheNextStart) {
  TBatchBook ended = RunOf(1, true);
  ended.JobEnded(0, true);
  ASSERT_EQ(ended.Check({Over}), TRunStep::Ended);
  ended.EndRun();
  ended.AppendRow();
  EXPECT_EQ(ended.Check({Over, Waiting}), TRunStep::None);
  EXPECT_EQ(ended.Announcement().Total, 1);

  TBatchBook stopped = RunOf(1, true);
  stopped.StopRun({Running});
  stopped.AppendRow();
  stopped.JobEnded(0, false);
  EXPECT_EQ(stopped.Check({Failed, Waiting}), TRunStep::None);
  EXPECT_FALSE(stopped.BatchEnded({Failed, Waiting})) << "the new file waits for a Start";
}

TEST(BatchBookTest, StopEndsTheRunAndMarksTheFilesThatNeverHadATurn) {
  TBatchBook book = RunOf(3, true);
  book.JobEnded(0, true);
  // After the converter's Stop every job is asked to stop; job 1 still closes its output.
  const std::vector<int> never = book.StopRun({Over, {true, true, false}, {false, true, false}});
  EXPECT_EQ(never, std::vector<int>{2});
  EXPECT_TRUE(book.UserStopped());
  EXPECT_FALSE(book.RunActive());
  EXPECT_EQ(book.Check({Over, Running, Failed}), TRunStep::None) << "a stopped run is not announced";
  EXPECT_FALSE(book.BatchEnded({Over, Running, Failed}));
  book.JobEnded(1, false);
  EXPECT_TRUE(book.BatchEnded({Over, Failed, Failed}));
  EXPECT_EQ(book.RowsToRetire({Over, Failed, Failed}), (std::vector<int>{0, 1, 2}));
}

TEST(BatchBookTest, ClearingEveryRowDuringARunEndsItWithoutAnnouncement) {
  TBatchBook book = RunOf(2, true);
  book.ClearRows();
  EXPECT_EQ(book.Check({}), TRunStep::Ended);
  EXPECT_EQ(book.Announcement().Kind, TAnnouncement::None);
  EXPECT_FALSE(book.RunStarted());
}

TEST(BatchBookTest, RetiredRowsKeepTheirOutcomeInTheRun) {
  TBatchBook book = RunOf(3, true);
  book.JobEnded(0, false);
  book.JobEnded(2, true);
  ASSERT_EQ(book.Check({Failed, Waiting, Over}), TRunStep::Continue);
  book.RetireRow(2);
  book.RetireRow(0);
  book.ContinueRun();
  book.JobEnded(0, true);
  ASSERT_EQ(book.Check({Over}), TRunStep::Ended);
  const TAnnouncement said = book.Announcement();
  EXPECT_EQ(said.Total, 3);
  EXPECT_EQ(said.Failed, 1);
}

TEST(BatchBookTest, KeysFollowTheRows) {
  TBatchBook book;
  const uint64_t a = book.AppendRow(), b = book.AppendRow(), c = book.AppendRow();
  book.RemoveRow(1);
  EXPECT_EQ(book.RowOfKey(c), 1);
  EXPECT_EQ(book.RowOfKey(b), -1);
  EXPECT_EQ(book.KeyOfRow(0), a);
  EXPECT_EQ(book.KeyOfRow(2), 0u);
  EXPECT_EQ(book.RowOfKey(0), -1);
  EXPECT_NE(book.AppendRow(), b) << "a key is never given twice";
}

struct TReasonCase {
  const char* Name;
  std::vector<std::string> Lines;
  const char* Reason;
};

class BatchBookReasonTest : public ::testing::TestWithParam<TReasonCase> {};

TEST_P(BatchBookReasonTest, TheRowSaysTheMostTellingLine) {
  TBatchBook book;
  const uint64_t key = book.AppendRow();
  for (const std::string& line : GetParam().Lines) book.NoteError(0, line);
  EXPECT_EQ(book.Reason(key).toStdString(), GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BatchBookReasonTest,
    ::testing::Values(
        TReasonCase{"EngineLineOverLibraryLine",
                    {"[matroska,webm @ 7EFD3CA8ACE0]File ended prematurely",
                     "Input file #0 ended early: its data stops at 11.82 s of the 30.02 s its header declares"},
                    "Input file #0 ended early: its data stops at 11.82 s of the 30.02 s its header declares"},
        TReasonCase{"EngineLineBeforeLibraryLines",
                    {"Error while opening encoder for output stream #0.0", "[libx264 @ 0x55d4c3a0b2c0] broken"},
                    "Error while opening encoder for output stream #0.0"},
        TReasonCase{"LastLibraryLineWithoutItsContext",
                    {"[mov,mp4 @ 00007F00AABB0000] first", "[aac @ 00007F00AABB1111] [mov @ 2222ABCD] last one "},
                    "last one"},
        TReasonCase{"AddressInsideTheText", {"[h264 @ 0AB1C2D3] bad slice of [vist#0 @ 0x5612ab34cd56]"},
                    "bad slice of [vist#0]"},
        TReasonCase{"NoErrorLine", {"", "   "}, ""}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(BatchBookTest, AFinishedJobHasConvertedTheWholeExpectedLength) {
  TBatchBook book;
  const uint64_t key = book.AppendRow();
  EXPECT_EQ(book.ConvertedLength(key), -1);
  const struct {
    int Current, Expected, Length;
  } cases[] = {{14960, 15020, 15020}, {11920, 12000, 12000}, {9000, -1, 9000}, {20100, 20000, 20100}};
  for (const auto& c : cases) {
    book.NoteProgress(0, c.Current, c.Expected);
    EXPECT_EQ(book.ConvertedLength(key), c.Length) << c.Current << " of " << c.Expected;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
