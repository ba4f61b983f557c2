// micro: throughput of the CSV reader, the word tokeniser and the term counter
// on one training file, in bytes per second (Google Benchmark).
//
// Usage: micro --corpus=TRAINING.csv [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv/csv.h"
#include "base/fileio/fileio.h"
#include "base/words/word_tokeniser.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/pdfcmp/learn.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace {

// Set by main before the first Content() call. Content() reads it only once, while
// BM_ReadWholeFile opens this path again on each iteration.
std::string corpusPath;

// The static local runs the lambda on the first call and keeps the result, so later calls cost no
// file access. A failed read ends the process, so callers always get a loaded file.
const std::string& Content() {
  static const std::string content = [] {
    auto read = fileio::ReadWholeFile(corpusPath);
    if (!read) {
      std::fprintf(stderr, "micro: %s\n", read.error().c_str());
      std::exit(1);
    }
    return std::move(*read);
  }();
  return content;
}

// Parsed once from the cached bytes and then shared by reference. Content() returns a const
// reference, so the parser works on a copy and the cached file stays whole for the other
// benchmarks.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    auto records = csv::Parse(Content());
    if (!records) {
      std::fprintf(stderr, "micro: %s\n", records.error().c_str());
      std::exit(1);
    }
    std::vector<std::string> out;
    // The first record is dropped as a header only when another follows it: three records give two
    // texts, a single record is kept as a text, and none gives an empty list.
    for (std::size_t i = records->size() >= 2 ? 1 : 0; i < records->size(); ++i) {
      out.push_back((*records)[i].at(trainingfile::kTextField));
    }
    return out;
  }();
  return texts;
}

// Counts the text fields alone, so the tokeniser and term counter rates leave out the other
// columns and the quoting.
int64_t TextBytes() {
  int64_t bytes = 0;
  for (const auto& t : Texts()) bytes += static_cast<int64_t>(t.size());
  return bytes;
}

void BM_ReadWholeFile(benchmark::State& state) {
  for (auto _ : state) {
    auto content = fileio::ReadWholeFile(corpusPath);
    benchmark::DoNotOptimize(content->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Content().size()));
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

// The same texts as a file without any quoting: commas, quotes and line
// breaks in them turned into spaces, so every field is scanned unquoted.
const std::string& UnquotedContent() {
  static const std::string content = [] {
    std::string out = "id,source,length,text,label\n";
    for (std::size_t i = 0; i < Texts().size(); ++i) {
      std::string text = Texts()[i];
      for (char& c : text) {
        // One byte replaces one byte, so the text keeps its length: "a,b" in record 0 becomes "a
        // b" and the row "0,x,3,a b,0".
        if (c == ',' || c == '"' || c == '\n' || c == '\r') c = ' ';
      }
      out += std::to_string(i) + ",x," + std::to_string(text.size()) + "," + text + "," +
             std::to_string(i % 2) + "\n";
    }
    return out;
  }();
  return content;
}

// Parses `content()` (copied outside the timing, since the parser takes it).
void BM_CsvParse(benchmark::State& state, const std::string& (*content)()) {
  // Bound before the loop, so that building the cached string on a first call stays out of the
  // timing.
  const std::string& text = content();
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = text;
    state.ResumeTiming();
    auto records = csv::Parse(std::move(copy));
    benchmark::DoNotOptimize(records->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_CsvParse, Quoted, Content)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CsvParse, Unquoted, UnquotedContent)->Unit(benchmark::kMillisecond);

void BM_Tokenise(benchmark::State& state) {
  const lsi::WordTokeniser tokeniser = pdfcmp::MakeWordTokeniser();
  for (auto _ : state) {
    std::size_t words = 0;
    // Texts() is called inside the timed loop, which is cheap only because the list is already
    // cached.
    for (const auto& text : Texts()) tokeniser.EachWord(text, [&](std::string_view) { ++words; });
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(state.iterations() * TextBytes());
}
BENCHMARK(BM_Tokenise)->Unit(benchmark::kMillisecond);

void BM_TermCounter(benchmark::State& state) {
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  for (auto _ : state) {
    auto counts = counter.FitTransform(Texts());
    benchmark::DoNotOptimize(counts.nonZeros());
  }
  state.SetBytesProcessed(state.iterations() * TextBytes());
}
BENCHMARK(BM_TermCounter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // 9 is the length of "--corpus=", so "--corpus=a.csv" leaves "a.csv". If the flag is repeated,
    // the last one wins.
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      corpusPath = argv[i] + 9;
    } else {
      // This keeps argv[0] too, since Initialize expects the program name in first place.
      rest.push_back(argv[i]);
    }
  }
  if (corpusPath.empty()) {
    std::fprintf(stderr, "usage: micro --corpus=TRAINING.csv [benchmark flags]\n");
    return 1;
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  // Fills the three caches before any benchmark runs, so that loading falls outside the timed
  // loops and a bad file ends the program before any result is printed.
  Content();
  Texts();
  UnquotedContent();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
