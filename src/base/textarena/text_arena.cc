/*
 * Fills and grows the single block that texts lie in end to end. Both Of overloads add up the
 * sizes first, so block and offsets are allocated once and no Add has to grow them.
 */
#include "base/textarena/text_arena.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/bigpages/big_pages.h"

namespace textarena {

Arena Arena::Of(std::span<const std::string> texts) {
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  Arena arena(bytes);
  arena.offsets_.reserve(texts.size() + 1);
  for (const std::string& text : texts) arena.Add(text);
  return arena;
}

Arena Arena::Of(std::span<const std::string_view> texts) {
  std::size_t bytes = 0;
  for (const std::string_view text : texts) bytes += text.size();
  Arena arena(bytes);
  arena.offsets_.reserve(texts.size() + 1);
  for (const std::string_view text : texts) arena.Add(text);
  return arena;
}

void Arena::Grow(std::size_t bytes) {
  // At least doubled, so that text after text costs amortised constant time.
  const std::size_t wanted = std::max(end_ + bytes, std::max<std::size_t>(2 * capacity_, 256));
  // With 300 bytes written in a block of 400, room for 150 more asks for max(450, 800), so 800.
  char* grown = static_cast<char*>(bigpages::AllocateOrThrow(wanted));
  // Before the first growth bytes_ is null, which memcpy must not be given even for no bytes.
  if (end_ > 0) std::memcpy(grown, bytes_.get(), end_);
  // Frees the old block, so the copy has to come first; views taken earlier dangle from here on.
  bytes_.reset(grown);
  capacity_ = wanted;
}

void Arena::DropFront(std::size_t count) {
  count = std::min(count, size());
  // One offset is left even when every text goes, as size() counts offsets less one. The first may
  // now be above 0.
  offsets_.erase(offsets_.begin(), offsets_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace textarena
