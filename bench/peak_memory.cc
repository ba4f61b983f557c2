// peak_memory: measures the peak memory of the stages of a training run that
// grow with the training file: reading and parsing it (ReadTextTrainingData)
// and counting its words (TermCounter::FitTransform), done as the run does
// them. The factorisation is left out: its dense copy is m x N doubles, which
// for a large corpus is far beyond any machine. Usage:
//   peak_memory [training file]     (default data/pair_output_1.csv)
//   peak_memory --make FILE MIB     writes a training file of about MIB MiB:
//                                   short documents (8 to 40 words) over a
//                                   skewed vocabulary of 200,000 made-up words
// Prints, after each stage, the elapsed time and the peak resident set so far.
// bench/measure_memory.sh runs both.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/words/word_tokeniser.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/pdfcmp/learn.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace {

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Writes about `mib` MiB of training records to `path`.
int MakeCorpus(const char* path, long mib) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return 2;
  }
  std::uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  static const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "ta",  "vo",  "zi",
                                           "bel", "dor", "fan", "gus", "hip", "jor", "pex", "sul"};
  constexpr std::uint64_t kVocabulary = 200000;
  const std::uint64_t target = static_cast<std::uint64_t>(mib) << 20;
  std::uint64_t size = 0;
  std::string line = "id,source,kind,text,label\n";
  for (std::uint64_t d = 0; size < target; ++d) {
    size += std::fwrite(line.data(), 1, line.size(), f);
    line = std::to_string(d) + ",generated,doc,\"";
    const std::uint64_t words = 8 + next() % 33;
    for (std::uint64_t w = 0; w < words; ++w) {
      // Skewed towards small indexes, so that some words are common.
      std::uint64_t index = next() % kVocabulary * (next() % 1000) / 1000;
      if (w > 0) line += ' ';
      do {
        line += kSyllables[index % 16];
        index /= 16;
      } while (index > 0);
    }
    line += "\"," + std::to_string(next() % 2) + "\n";
  }
  return std::fclose(f) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make") return MakeCorpus(argv[2], std::atol(argv[3]));
  const std::string path = argc > 1 ? argv[1] : pdfcmp::kTrainingFile;
  const double fileMiB = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::printf("file        %10.1f MiB\n", fileMiB);

  auto df = pdfcmp::ReadTextTrainingData(path);
  if (!df) {
    std::fprintf(stderr, "%s\n", df.error().c_str());
    return 2;
  }
  std::printf("read+parse  %10.1f MiB peak (%.2fx the file) %8.1f s  %zu records\n", PeakMiB(),
              PeakMiB() / fileMiB, seconds(), df->size());

  std::vector<std::string> texts;
  texts.reserve(df->size());
  for (auto& record : *df) {
    if (record.size() <= trainingfile::kTextField) {
      std::fprintf(stderr, "records have no text field\n");
      return 2;
    }
    texts.push_back(std::move(record[trainingfile::kTextField]));
  }
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  const matrix::SparseMatrix counts = counter.FitTransform(texts);
  std::printf("count       %10.1f MiB peak (%.2fx the file) %8.1f s  m=%lld N=%lld nnz=%lld\n",
              PeakMiB(), PeakMiB() / fileMiB, seconds(), static_cast<long long>(counts.rows()),
              static_cast<long long>(counts.cols()), static_cast<long long>(counts.nonZeros()));
  const double denseGiB =
      static_cast<double>(counts.rows()) * static_cast<double>(counts.cols()) * 8.0 / (1 << 30);
  std::printf("the factorisation's dense copy alone would take %.1f GiB\n", denseGiB);
  return 0;
}
