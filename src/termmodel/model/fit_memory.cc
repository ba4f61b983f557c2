#include "termmodel/model/fit_memory.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/words/stop_words.h"

namespace termmodel {
namespace {

uint64_t U(int64_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

}  // namespace

uint64_t ReadingBytes(uint64_t fileBytes) { return kReadingBytesPerFileByte * fileBytes; }

int64_t SampleEntries(textarena::Texts texts, int ngrams) {
  constexpr std::size_t kSample = 2048;
  const std::size_t n = texts.size();
  if (n == 0) return 0;
  const std::size_t stride = std::max<std::size_t>(1, n / kSample);
  const lsi::WordTokeniser tokeniser = words::MakeWordTokeniser();
  std::unordered_map<std::string, uint32_t> ids;
  std::unordered_set<uint64_t> pairs;
  uint64_t sampledBytes = 0;
  uint64_t sampledEntries = 0;
  for (std::size_t i = 0; i < n; i += stride) {
    const std::string_view text = texts[i];
    ids.clear();
    pairs.clear();
    uint32_t previous = 0;
    bool first = true;
    tokeniser.EachWord(text, [&](std::string_view word) {
      const uint32_t id = ids.try_emplace(std::string(word), ids.size()).first->second;
      if (ngrams == 2 && !first) pairs.insert(uint64_t{previous} << 32 | id);
      previous = id;
      first = false;
    });
    sampledBytes += text.size();
    sampledEntries += ids.size() + pairs.size();
  }
  if (sampledBytes == 0) return static_cast<int64_t>(sampledEntries * stride);
  uint64_t totalBytes = 0;
  for (std::size_t i = 0; i < n; ++i) totalBytes += texts[i].size();
  return static_cast<int64_t>(static_cast<double>(sampledEntries) /
                              static_cast<double>(sampledBytes) * static_cast<double>(totalBytes));
}

uint64_t FeatureBytes(int64_t entries) { return kFeatureBytesPerEntry * U(entries); }

uint64_t SolvingBytes(const FitShape& s) {
  constexpr uint64_t kDouble = sizeof(double);
  // Cross-validation holds, over the solver's columns, each fold's means,
  // weights and residual, one shared diagonal, the two conjugate-gradient
  // directions and one block sum a worker; the final fit no more (its
  // problem's three vectors, four of the solve, the warm start and the
  // workers' sums). Over the rows: the held-out and current predictions,
  // the fold numbers and a scratch vector.
  const uint64_t columnVectors = 3 * U(s.folds) + 3 + U(s.workers) + 2;
  uint64_t solving =
      kDouble * columnVectors * U(s.columns) + 4 * kDouble * U(s.documents) + U(s.extraBytes);
  if (s.components > 0) {
    // On K components: the Lanczos vectors, the basis and the documents'
    // features, K values a term and a document each, about twice over, in
    // place of the solver's vectors.
    const uint64_t k = U(s.components);
    solving = 2 * kDouble * k * (U(s.terms) + U(s.documents)) + 4 * kDouble * U(s.documents) +
              U(s.extraBytes);
  }
  // At the end, the matrix released: every term's weight three times over
  // (given back, the model's parameters, its weights), the training texts'
  // scores, and the vocabulary's pair table indexed again (at most 64 bytes
  // a pair).
  const uint64_t ending = 3 * kDouble * U(s.terms) + kDouble * U(s.documents) + 64 * U(s.pairs);
  const uint64_t freed = U(s.matrixBytes);
  return std::max(solving, ending > freed ? ending - freed : 0);
}

std::string FormatBytes(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  }
  return text;
}

errors::Expected<void> CheckMemory(uint64_t needed, const std::string& what,
                                   const sysmemory::Available& available,
                                   uint64_t addressSpaceFactor) {
  // The smallest bound that cannot hold what it must.
  std::optional<sysmemory::Bound> bound;
  for (const sysmemory::Bound& b : available.bounds) {
    const uint64_t must =
        needed * (b.source == sysmemory::Source::kAddressSpace ? addressSpaceFactor : 1);
    if (must > b.bytes && (!bound || b.bytes < bound->bytes)) bound = b;
  }
  if (!bound) return {};
  if (bound->source == sysmemory::Source::kAddressSpace) needed *= addressSpaceFactor;
  return errors::Fail(
      errors::Kind::kResources,
      what + " " + FormatBytes(needed) + " of memory, and " + FormatBytes(bound->bytes) +
          " is available (" + std::string(sysmemory::SourceName(bound->source)) +
          "): fit it on a Dask cluster (python3 -m result_classifier.dask, docs/cluster.md) or "
          "on fewer documents");
}

errors::Expected<void> CheckReadingMemory(const std::string& file, uint64_t fileBytes,
                                          const sysmemory::Available& available) {
  return CheckMemory(ReadingBytes(fileBytes),
                     "reading " + file + " (" + FormatBytes(fileBytes) +
                         ") and making its features needs at least",
                     available, kGrowingAddressSpace);
}

errors::Expected<void> CheckFeatureMemory(int64_t documents, int64_t entries,
                                          const sysmemory::Available& available) {
  return CheckMemory(FeatureBytes(entries),
                     "the features of " + std::to_string(documents) + " documents (about " +
                         std::to_string(entries) + " stored entries) need about",
                     available, kGrowingAddressSpace);
}

errors::Expected<void> CheckSolvingMemory(const FitShape& shape,
                                          const sysmemory::Available& available) {
  return CheckMemory(SolvingBytes(shape),
                     "the fit of " + std::to_string(shape.documents) + " documents (" +
                         std::to_string(shape.nonZeros) + " stored entries) needs about",
                     available);
}

}  // namespace termmodel
