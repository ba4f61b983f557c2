// termmodel/fit_memory: whether a fit will find the memory it needs, judged
// before its large allocations, so that a fit too large for the machine ends
// with a message that says so, rather than in a swap storm, the kernel's
// out-of-memory killer or a failed allocation half-way.
//
// Three points know enough to judge. Before the training file is read, its
// size: reading it and making its features take at least
// kReadingBytesPerFileByte bytes a byte of it (measured on synthetic text
// and on manual pages and package descriptions, bench/scale.sh and
// docs/limits.md). Once the texts are read, before the features are made,
// their stored entries, counted on a sample of the texts (a row's entries
// are its distinct words and pairs, whatever the other texts hold): making
// the features takes about kFeatureBytesPerEntry bytes an entry beside the
// texts (the words' indexes, the pair counts, the sparse matrix), measured.
// Once the features are made and the texts released, the solver's shape:
// the vectors over its columns and rows that cross-validation and the final
// fit hold at once, and what the model takes at the end (the weights of every
// term, the vocabulary's pair table again), the matrix being held already.
// The memory there is comes from sysmemory: the tightest of MemAvailable,
// the cgroup's limit and the address-space limit.
#ifndef TRC_TERMMODEL_FIT_MEMORY_H_
#define TRC_TERMMODEL_FIT_MEMORY_H_

#include <cstdint>
#include <string>

#include "base/errors/error.h"
#include "base/sysmemory/available_memory.h"
#include "base/textarena/text_arena.h"

namespace termmodel {

// The smallest peak of reading and featurising a training file, per byte of
// the file, over the corpora measured (docs/limits.md: 3.9 on manual pages,
// 7.6 on short synthetic texts), rounded down.
inline constexpr uint64_t kReadingBytesPerFileByte = 3;

// The fit's peak beside the training file, per stored entry (docs/limits.md:
// 29 on this machine's manual pages and package descriptions, 30 to 31 on
// synthetic text from 250,000 to 2 million documents).
inline constexpr uint64_t kFeatureBytesPerEntry = 30;

// The address space that reading and making the features map per byte they
// touch: their arrays grow by doubling, and a grown array's address space is
// mapped whole while only the part in use is touched (the texts, the words'
// indexes, the pair counts). An address-space limit is compared with that
// many times the resident bytes there; the solve's vectors are made at
// their size, and count once.
inline constexpr uint64_t kGrowingAddressSpace = 2;

// The bytes that reading a training file of `fileBytes` bytes and making its
// features take at the least.
uint64_t ReadingBytes(uint64_t fileBytes);

// The stored entries the features of `texts` will have (with ngrams 2, every
// pair kept), counted on an evenly spaced sample of at most about 2,000 of
// them and scaled by the texts' bytes.
int64_t SampleEntries(textarena::Texts texts, int ngrams);

// The bytes that making the features of `entries` stored entries takes
// beside the texts.
uint64_t FeatureBytes(int64_t entries);

// What the fit knows of its size once the features are made.
struct FitShape {
  int64_t documents = 0;
  int64_t terms = 0;        // the vocabulary's words and pairs
  int64_t pairs = 0;        // of them
  int64_t columns = 0;      // the solver's columns (terms of one text merged)
  int64_t nonZeros = 0;     // the features' stored entries (before merging)
  int64_t matrixBytes = 0;  // the solver's matrix's arrays
  int64_t components = 0;   // K: the fit on K LSI components; 0: on all terms
  int folds = 0;            // 0: no cross-validation
  int workers = 1;
  // Held beside the vectors: the classes' matrix by columns, or the
  // logistic loss's matrix of components.
  int64_t extraBytes = 0;
};

// The bytes the fit takes beyond the features it holds, from the shape.
uint64_t SolvingBytes(const FitShape& shape);

// Fails with kResources when `needed` bytes (of resident memory) are more
// than a bound of `available` holds (an address-space bound must hold
// `addressSpaceFactor` times more): the message says what needs how much, how
// much there is and by which bound (the smallest that fails), and where to
// go instead (the cluster fit, fewer documents). `what` says what needs the
// memory and how surely ("reading FILE (630 MB) and making its features
// needs at least", "the fit of N documents (E stored entries) needs about").
// Nothing known of the memory: no refusal.
errors::Expected<void> CheckMemory(uint64_t needed, const std::string& what,
                                   const sysmemory::Available& available,
                                   uint64_t addressSpaceFactor = 1);

// The same for the two points.
errors::Expected<void> CheckReadingMemory(const std::string& file, uint64_t fileBytes,
                                          const sysmemory::Available& available);
errors::Expected<void> CheckFeatureMemory(int64_t documents, int64_t entries,
                                          const sysmemory::Available& available);
errors::Expected<void> CheckSolvingMemory(const FitShape& shape,
                                          const sysmemory::Available& available);

// `bytes` for a reader: "630 MB", "4.2 GB" (powers of 1000, two or three
// digits).
std::string FormatBytes(uint64_t bytes);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_FIT_MEMORY_H_
