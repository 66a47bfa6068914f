#include "catalogclient/shared/Answer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace webclient {
namespace {

TEST(Answer, DropsPiecesThatWouldReachTheCeilingAndKeepsLaterOnesThatFit) {
  const std::size_t ceiling = Answer::kCeiling;
  const struct {
    std::vector<std::size_t> pieces;
    std::size_t kept;
  } cases[] = {
      {{10, 20}, 30},
      {{ceiling - 1}, ceiling - 1},       // the most that is ever kept
      {{ceiling}, 0},                     // reaches the ceiling: dropped
      {{ceiling - 10, 10}, ceiling - 10},  // the second would reach it
      {{ceiling - 10, 10, 9}, ceiling - 1},  // a later, smaller piece still fits
      {{ceiling + 5, 3}, 3},
  };
  for (const auto& c : cases) {
    Answer answer;
    for (std::size_t n : c.pieces) {
      std::string piece(n, 'x');
      EXPECT_EQ(Answer::Collect(piece.data(), 1, n, &answer), n) << "the transfer always goes on";
    }
    EXPECT_EQ(answer.size(), c.kept);
    EXPECT_EQ(answer.Text().size(), c.kept);
  }
}

TEST(Answer, TextEndsAtTheFirstZeroByte) {
  Answer answer;
  const char bytes[] = {'a', 'b', '\0', 'c'};
  answer.Append(bytes, sizeof(bytes));
  EXPECT_EQ(answer.size(), 4u);
  EXPECT_EQ(answer.Text(), "ab");
  answer.Clear();
  EXPECT_EQ(answer.Text(), "");
}

// Answers alive at the same time, on one thread or on two, never share bytes.
TEST(Answer, LiveAnswersNeverShareTheirBytes) {
  Answer outer;
  outer.Append("outer", 5);
  {
    Answer inner;
    EXPECT_EQ(inner.Text(), "");
    inner.Append("inner", 5);
    std::thread([] {
      Answer other;
      EXPECT_EQ(other.Text(), "");
      other.Append("other", 5);
    }).join();
    EXPECT_EQ(inner.Text(), "inner");
  }
  EXPECT_EQ(outer.Text(), "outer");
  Answer next;  // outer still holds the thread's buffer
  EXPECT_EQ(next.Text(), "");
}

}  // namespace
}  // namespace webclient
