// termfeatures/pair_counter: document frequencies of word pairs while
// fitting. Open addressing over the pairs' keys, each slot holding its key,
// its count and the last text (plus one) that counted it, so that counting a
// pair touches one cache line.
#ifndef TRC_TERMFEATURES_PAIR_COUNTER_H_
#define TRC_TERMFEATURES_PAIR_COUNTER_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace termfeatures {

class PairCounter {
 public:
  PairCounter();

  // Counts `key` once for the text `documentPlusOne` (texts numbered from 1,
  // each text's pairs added before the next text's).
  void Add(uint64_t key, uint32_t documentPlusOne);
  // Adds `df` texts to the count of `key` (counts made elsewhere, of other
  // texts).
  void AddCount(uint64_t key, uint32_t df);

  std::size_t distinct() const { return used_; }

  // Appends the keys counted in at least minDf texts, with their counts, in
  // table order.
  void Kept(int64_t minDf, std::vector<std::pair<uint64_t, uint32_t>>& kept) const;

 private:
  static constexpr uint64_t kFree = ~uint64_t{0};
  struct Slot {
    uint64_t key;
    uint32_t df;
    uint32_t last;
  };

  // The slot of `key`, claimed when new.
  Slot& SlotOf(uint64_t key);
  void Resize(std::size_t slots);
  void Grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 48;
};

}  // namespace termfeatures

#endif  // TRC_TERMFEATURES_PAIR_COUNTER_H_
