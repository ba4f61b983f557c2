/*
 * Counts in how many texts each pair key occurs, in a power-of-two table with linear probing, at
 * most half full so that a probe always meets a free slot. Add and AddCount both reach their slot
 * through SlotOf, and Kept scans the table.
 */
#include "termmodel/termfeatures/pair_counter.h"

#include <bit>
#include <utility>

#include "termmodel/termfeatures/word_hash.h"

namespace termfeatures {

PairCounter::PairCounter() { Resize(1 << 16); }

PairCounter::Slot& PairCounter::SlotOf(uint64_t key) {
  for (;;) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hashing::PairHome(key, shift_);
    while (slots_[i].key != key) {
      if (slots_[i].key == kFree) {
        // With 65536 slots the 32768th key still fits; the 32769th doubles the table first, then
        // the search restarts under the new mask and shift.
        if ((used_ + 1) * 2 > slots_.size()) break;
        ++used_;
        slots_[i] = {key, 0, 0};
        return slots_[i];
      }
      i = (i + 1) & mask;
    }
    if (slots_[i].key == key) return slots_[i];
    Grow();
  }
}

void PairCounter::Add(uint64_t key, uint32_t documentPlusOne) {
  Slot& slot = SlotOf(key);
  if (slot.last != documentPlusOne) {
    slot.last = documentPlusOne;
    ++slot.df;
  }
}

void PairCounter::AddCount(uint64_t key, uint32_t df) { SlotOf(key).df += df; }

void PairCounter::Kept(int64_t minDf, std::vector<std::pair<uint64_t, uint32_t>>& kept) const {
  for (const Slot& slot : slots_) {
    if (slot.key != kFree && slot.df >= minDf) kept.emplace_back(slot.key, slot.df);
  }
}

void PairCounter::Resize(std::size_t slots) {
  slots_.assign(slots, Slot{kFree, 0, 0});
  // 2^16 slots give a shift of 48, leaving 16 hash bits as the index.
  shift_ = 64 - std::countr_zero(slots);
}

void PairCounter::Grow() {
  std::vector<Slot> old = std::move(slots_);
  Resize(old.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.key == kFree) continue;
    // Old keys are distinct, so the first free slot will do.
    std::size_t i = hashing::PairHome(slot.key, shift_);
    while (slots_[i].key != kFree) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace termfeatures
