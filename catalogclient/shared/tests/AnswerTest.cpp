#include "catalogclient/shared/Answer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace webclient {
namespace {

TEST(Answer, APieceThatWouldReachTheCeilingCutsTheAnswer) {
  const std::size_t ceiling = 100'000;
  const struct {
    std::vector<std::size_t> pieces;
    std::size_t kept;
    bool cut;
  } cases[] = {
      {{10, 20}, 30, false},
      {{ceiling - 1}, ceiling - 1, false},      // the most that is ever kept
      {{ceiling}, 0, true},                     // reaches the ceiling: dropped
      {{ceiling - 10, 10}, ceiling - 10, true},  // the second would reach it
      {{ceiling - 10, 10, 9}, ceiling - 10, true},  // nothing after a dropped piece, though it fits
      {{ceiling + 5, 3}, 0, true},
  };
  for (const auto& c : cases) {
    Answer answer(ceiling);
    for (std::size_t n : c.pieces) {
      std::string piece(n, 'x');
      EXPECT_EQ(Answer::Collect(piece.data(), 1, n, &answer), n) << "the transfer always goes on";
    }
    EXPECT_EQ(answer.size(), c.kept);
    EXPECT_EQ(answer.Cut(), c.cut);
    EXPECT_EQ(answer.Text().size(), c.cut ? 0 : c.kept) << "a cut answer reads as nothing";
  }
  // The start of one oversized list and the end of it never join into text that parses.
  Answer answer(ceiling);
  const std::string head = R"({"data":[{"name":"A","des":")" + std::string(ceiling - 100, 'd');
  answer.Append(head.data(), head.size());
  const std::string middle(500, 'm');
  answer.Append(middle.data(), middle.size());
  const std::string tail = R"("},{"url":"http://b/setup.sh"}]})";
  answer.Append(tail.data(), tail.size());
  EXPECT_EQ(answer.Text(), "");
  answer.Clear();
  EXPECT_FALSE(answer.Cut());
  answer.Append(tail.data(), tail.size());
  EXPECT_EQ(answer.Text(), tail);
}

// The buffer grows as pieces come but never past the ceiling, and a thread's buffer that a
// large answer grew is given back when that answer ends.
TEST(Answer, MemoryStaysWithinTheCeiling) {
  EXPECT_EQ(Answer().ceiling(), static_cast<std::size_t>(tessaly::settings::kAnswerCeiling));
  const std::size_t ceiling = 3 * Answer::kKeptCapacity;
  const std::string piece(4096 + 7, 'p');
  {
    Answer answer;
    answer.Restart(ceiling);
    while (!answer.Cut()) {
      answer.Append(piece.data(), piece.size());
      ASSERT_LE(answer.capacity(), ceiling - 1);
    }
    EXPECT_GT(answer.size(), ceiling - piece.size() - 1);
    EXPECT_GT(answer.capacity(), Answer::kKeptCapacity);
  }
  Answer next;  // the same thread's buffer again
  EXPECT_LE(next.capacity(), Answer::kKeptCapacity);
  // A smaller answer keeps its buffer for the next one.
  next.Append(piece.data(), piece.size());
  const std::size_t kept = next.capacity();
  next.Clear();
  next.Append(piece.data(), 10);
  EXPECT_EQ(next.capacity(), kept);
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
