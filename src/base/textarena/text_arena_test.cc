/*
 * Checks that the arena gives back what was written through growth, dropping, clearing, moving and
 * releasing, and that a Texts view reads the same from an arena as from strings. The first test
 * takes one arena through all these states in turn, so each step starts from what the last one
 * left.
 */
#include "base/textarena/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/bigpages/big_pages.h"

namespace textarena {
namespace {

std::vector<std::string> All(Texts texts) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.emplace_back(texts[i]);
  return out;
}

// Texts written piece by piece, across growths of the block (from nothing to
// beyond a huge page), read back whole; empty texts included.
TEST(ArenaTest, KeepsEveryTextAcrossGrowth) {
  Arena arena;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < 3000; ++i) {
    // Text 1 is "b", text 2 "cc", and each seventh one from text 0 is empty; together they hold
    // 3855858 bytes.
    std::string text(i % 7 == 0 ? 0 : i, static_cast<char>('a' + i % 26));
    // The halves may be uneven: "b" is written as an empty piece and then one byte.
    arena.Append(std::string_view(text).substr(0, text.size() / 2));
    arena.Append(std::string_view(text).substr(text.size() / 2));
    arena.EndText();
    want.push_back(std::move(text));
  }
  ASSERT_GT(arena.TextBytes(), bigpages::kHugePage);
  EXPECT_EQ(All(arena), want);
  // Drops "" and "b", so the first text left starts at offset 1 rather than 0.
  arena.DropFront(2);
  want.erase(want.begin(), want.begin() + 2);
  EXPECT_EQ(All(arena), want);
  const std::size_t block = arena.Bytes();
  arena.Clear();
  EXPECT_TRUE(arena.empty());
  EXPECT_EQ(arena.TextBytes(), 0u);
  arena.Add("again");
  EXPECT_EQ(All(arena), std::vector<std::string>{"again"});
  EXPECT_GE(arena.Bytes(), block - 4096);  // the block kept
  Arena moved = std::move(arena);
  EXPECT_EQ(All(moved), std::vector<std::string>{"again"});
  EXPECT_TRUE(arena.empty());  // NOLINT: a moved-from arena is empty, and usable
  arena.Add("after");
  EXPECT_EQ(All(arena), std::vector<std::string>{"after"});
  moved.Release();
  EXPECT_TRUE(moved.empty());
  // The offsets go too, not only the block: Release swaps them for those of a fresh arena.
  EXPECT_LT(moved.Bytes(), 4096u);
}

TEST(ArenaTest, ViewsOfArenasAndStringsAgree) {
  const std::vector<std::string> strings = {"red car", "", "blue \"sky\"\n"};
  const Arena arena = Arena::Of(strings);
  EXPECT_EQ(All(arena), strings);
  EXPECT_EQ(All(strings), strings);
  const std::vector<std::string_view> views(strings.begin(), strings.end());
  // The view points into a temporary arena, which lives until the end of the whole expression.
  EXPECT_EQ(All(Arena::Of(views)), strings);
  EXPECT_EQ(All(Arena()), std::vector<std::string>{});
}

}  // namespace
}  // namespace textarena
