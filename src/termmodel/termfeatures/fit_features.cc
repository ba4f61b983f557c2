#include "termmodel/termfeatures/fit_features.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "base/words/stop_words.h"
#include "termmodel/termfeatures/fit_hooks.h"
#include "termmodel/termfeatures/pair_counter.h"
#include "termmodel/termfeatures/word_hash.h"

namespace termfeatures {
namespace {

using hashing::HashWord;
using hashing::Mix;
using hashing::PairKey;

inline double Idf(double documentsPlusOne, uint32_t df) {
  return std::log(documentsPlusOne / static_cast<double>(df + 1));
}

// Fits a vocabulary on up to two threads, to the same bits on one:
//  1. each thread numbers the words of its share of the texts (a first and a
//     second part, split by bytes) in its own table, keeping the texts' word
//     indexes and the words' document counts;
//  2. the second part's words are merged into the first's table in the
//     order of their first occurrence, which numbers every word by its
//     first occurrence in all the texts, and its indexes are renumbered;
//  3. each thread counts the document frequency of the pairs whose hash
//     falls in its half, over all texts;
//  4. each thread builds the rows of its part, which are joined at the end.
class Fitter {
 public:
  static std::expected<FittedFeatures, std::string> Fit(textarena::Texts texts,
                                                        const FeatureOptions& options) {
    if (texts.empty()) return std::unexpected(std::string("there is no text to learn from"));
    if (options.ngrams != 1 && options.ngrams != 2) {
      return std::unexpected("ngrams must be 1 or 2, not " + std::to_string(options.ngrams));
    }
    if (options.pairMinDf < 1) {
      return std::unexpected("the pairs' minimum document frequency must be at least 1, not " +
                             std::to_string(options.pairMinDf));
    }
    if (texts.size() >= Vocabulary::kNone) {
      return std::unexpected(std::string("too many texts (at most 4294967294)"));
    }
    const lsi::WordTokeniser tokeniser = words::MakeWordTokeniser();
    const int threads = texts.size() >= 2 && options.threads >= 2 ? 2 : 1;
    std::vector<Part> parts(static_cast<std::size_t>(threads));
    parts[0].end = texts.size();
    if (threads == 2) {
      std::size_t bytes = 0;
      for (std::size_t d = 0; d < texts.size(); ++d) bytes += texts[d].size();
      std::size_t d = 0;
      for (std::size_t half = 0; d + 1 < texts.size() && half < bytes / 2; ++d) {
        half += texts[d].size();
      }
      parts[0].end = std::max<std::size_t>(d, 1);
      parts[1].begin = parts[0].end;
      parts[1].end = texts.size();
    }
    OnThreads(threads,
              [&](int t) { CountWords(texts, tokeniser, parts[static_cast<std::size_t>(t)]); });
    for (const Part& part : parts) {
      if (part.tooMany) return std::unexpected(std::string("too many distinct words"));
    }

    FittedFeatures out;
    Vocabulary::Builder words = std::move(parts[0].words);
    std::vector<uint32_t> wordDf = std::move(parts[0].df);
    if (threads == 2 && !MergeWords(words, wordDf, parts[1])) {
      return std::unexpected(std::string("too many distinct words"));
    }
    bool anyToken = false;
    for (const Part& part : parts) anyToken = anyToken || !part.tokens.empty();
    if (!anyToken) return std::unexpected(std::string("no text has a word to count"));

    std::vector<std::pair<uint64_t, uint32_t>> kept;
    if (options.ngrams == 2) {
      // Each thread counts the pairs of its hash half, then sorts those it
      // keeps; the sorted halves are merged.
      std::vector<std::vector<std::pair<uint64_t, uint32_t>>> halves(
          static_cast<std::size_t>(threads));
      std::vector<int64_t> distinct(halves.size());
      OnThreads(threads, [&](int t) {
        const auto i = static_cast<std::size_t>(t);
        {
          PairCounter counter;
          CountPairs(parts, t, threads, counter);
          distinct[i] = static_cast<int64_t>(counter.distinct());
          counter.Kept(options.pairMinDf, halves[i]);
        }
        std::sort(halves[i].begin(), halves[i].end());
      });
      for (const int64_t d : distinct) out.distinctPairs += d;
      if (halves.size() == 1) {
        kept = std::move(halves[0]);
      } else {
        kept.resize(halves[0].size() + halves[1].size());
        std::merge(halves[0].begin(), halves[0].end(), halves[1].begin(), halves[1].end(),
                   kept.begin());
      }
    }
    auto vocabulary =
        VocabularyFromCounts(std::move(words), wordDf, kept, static_cast<int64_t>(texts.size()),
                             options.ngrams, options.normalise);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    out.vocabulary = std::move(*vocabulary);
    const Vocabulary& v = out.vocabulary;
    kept = {};

    // A text has at most one entry per counted word and one per pair. Block 0
    // gets room for every text's entries, so that joining the blocks copies
    // only the others (room no entry takes is never touched, so it costs no
    // memory); the others get room for three quarters of theirs.
    std::vector<CsrMatrix> blocks(static_cast<std::size_t>(threads));
    std::size_t tokens = 0;
    for (const Part& part : parts) tokens += part.tokens.size();
    const auto perToken = static_cast<std::size_t>(options.ngrams);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const std::size_t room =
          b == 0 ? tokens * perToken : parts[b].tokens.size() * perToken * 3 / 4;
      blocks[b].col.reserve(room);
      blocks[b].value.reserve(room);
    }
    OnThreads(threads, [&](int t) {
      BuildRows(v, parts[static_cast<std::size_t>(t)], blocks[static_cast<std::size_t>(t)]);
    });
    parts.clear();
    out.matrix = Join(blocks, v.size());
    return out;
  }

 private:
  // One thread's share of the texts, [begin, end).
  struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    Vocabulary::Builder words;          // the words of the share, by first occurrence in it
    std::vector<uint32_t> df;           // per word: the texts of the share holding it
    bigpages::Vector<uint32_t> tokens;  // the share's word indexes, text after text
    std::vector<int64_t> tokenStart{0};
    bool tooMany = false;
  };

  // Runs task(t) for t in [0, threads), task(0) on the calling thread and
  // task(1) on a second one; where no second thread can be started, task(1)
  // runs after task(0) on the calling thread (the tasks share nothing, so the
  // result is the same). An exception from either task (std::bad_alloc) is
  // thrown here once both have ended.
  template <typename Task>
  static void OnThreads(int threads, const Task& task) {
    std::thread second;
    std::exception_ptr secondFailed;
    if (threads == 2) {
      try {
        second = std::thread([&] {
          try {
            if (fit_hooks::beforeSecondThreadTask != nullptr) fit_hooks::beforeSecondThreadTask();
            task(1);
          } catch (...) {
            secondFailed = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        // No thread to be had: both tasks run here.
      }
    }
    struct Joiner {
      std::thread& thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    } joiner{second};
    task(0);
    if (!second.joinable()) {
      if (threads == 2) task(1);
      return;
    }
    second.join();
    if (secondFailed) std::rethrow_exception(secondFailed);
  }

  static void CountWords(textarena::Texts texts, const lsi::WordTokeniser& tokeniser, Part& part) {
    std::size_t textBytes = 0;
    for (std::size_t d = part.begin; d < part.end; ++d) textBytes += texts[d].size();
    part.tokens.reserve(textBytes / 10);
    part.tokenStart.reserve(part.end - part.begin + 1);
    Vocabulary::Builder& v = part.words;
    std::vector<uint32_t> last;
    for (std::size_t d = part.begin; d < part.end; ++d) {
      const auto mark = static_cast<uint32_t>(d + 1);
      tokeniser.EachWord(texts[d], [&](std::string_view word) {
        const uint64_t hash = HashWord(word);
        uint32_t id = v.Find(word, hash);
        if (id == Vocabulary::kNone) {
          if (v.words() + 1 >= Vocabulary::kNone) {
            part.tooMany = true;
            return;
          }
          id = v.Insert(word, hash);
          part.df.push_back(0);
          last.push_back(0);
        }
        if (last[id] != mark) {
          last[id] = mark;
          ++part.df[id];
        }
        part.tokens.push_back(id);
      });
      if (part.tooMany) return;
      part.tokenStart.push_back(static_cast<int64_t>(part.tokens.size()));
    }
  }

  // Adds the words of `second` missing from `v` in the order `second` met
  // them, adds its document counts and renumbers its word indexes; false
  // beyond 2^32 - 2 words.
  static bool MergeWords(Vocabulary::Builder& v, std::vector<uint32_t>& df, Part& second) {
    std::vector<uint32_t> to(static_cast<std::size_t>(second.words.words()));
    for (std::size_t w = 0; w < to.size(); ++w) {
      const std::string_view word = second.words.Word(static_cast<int64_t>(w));
      const uint64_t hash = HashWord(word);
      uint32_t id = v.Find(word, hash);
      if (id == Vocabulary::kNone) {
        if (v.words() + 1 >= Vocabulary::kNone) return false;
        id = v.Insert(word, hash);
        df.push_back(0);
      }
      df[id] += second.df[w];
      to[w] = id;
    }
    for (uint32_t& id : second.tokens) id = to[id];
    second.words = Vocabulary::Builder();
    return true;
  }

  // Counts, over every text, the pairs whose hash falls in share t of
  // `threads` (by a hash other than the table's, which would otherwise
  // fill half of it).
  static void CountPairs(std::span<const Part> parts, int t, int threads, PairCounter& counter) {
    for (const Part& part : parts) {
      for (std::size_t i = 0; i + part.begin < part.end; ++i) {
        const auto mark = static_cast<uint32_t>(part.begin + i + 1);
        const auto begin = static_cast<std::size_t>(part.tokenStart[i]);
        const auto end = static_cast<std::size_t>(part.tokenStart[i + 1]);
        for (std::size_t k = begin + 1; k < end; ++k) {
          const uint64_t key = PairKey(part.tokens[k - 1], part.tokens[k]);
          if (threads == 1 || static_cast<int>(Mix(key, hashing::kMulB) & 1) == t)
            counter.Add(key, mark);
        }
      }
    }
  }

  static void BuildRows(const Vocabulary& v, const Part& part, CsrMatrix& x) {
    const std::size_t texts = part.end - part.begin;
    x.rows = static_cast<int64_t>(texts);
    x.rowStart.reserve(texts + 1);
    Row row;
    for (std::size_t i = 0; i < texts; ++i) {
      row.ids.assign(part.tokens.begin() + part.tokenStart[i],
                     part.tokens.begin() + part.tokenStart[i + 1]);
      v.BuildRow(row);
      x.col.insert(x.col.end(), row.col.begin(), row.col.end());
      x.value.insert(x.value.end(), row.value.begin(), row.value.end());
      x.rowStart.push_back(static_cast<int64_t>(x.col.size()));
    }
  }

  // The blocks' rows one after the other, in block 0's arrays (which must
  // have room for all).
  static CsrMatrix Join(std::vector<CsrMatrix>& blocks, int64_t cols) {
    CsrMatrix x = std::move(blocks[0]);
    x.cols = cols;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      CsrMatrix& b = blocks[i];
      const auto offset = static_cast<int64_t>(x.col.size());
      for (std::size_t r = 1; r < b.rowStart.size(); ++r)
        x.rowStart.push_back(offset + b.rowStart[r]);
      x.rows += b.rows;
      x.col.insert(x.col.end(), b.col.begin(), b.col.end());
      x.value.insert(x.value.end(), b.value.begin(), b.value.end());
      b = CsrMatrix();
    }
    return x;
  }
};

}  // namespace

std::expected<Vocabulary, std::string> VocabularyFromCounts(
    Vocabulary::Builder words, std::span<const uint32_t> wordDf,
    std::span<const std::pair<uint64_t, uint32_t>> pairs, int64_t documents, int ngrams,
    bool normalise) {
  if (words.words() + static_cast<int64_t>(pairs.size()) >= Vocabulary::kNone) {
    return std::unexpected(std::string("too many distinct words and pairs"));
  }
  bigpages::Vector<uint64_t> keys(pairs.size());
  const double documentsPlusOne = static_cast<double>(documents + 1);
  std::vector<double> idf;
  idf.reserve(wordDf.size() + pairs.size());
  for (const uint32_t df : wordDf) idf.push_back(Idf(documentsPlusOne, df));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    keys[i] = pairs[i].first;
    idf.push_back(Idf(documentsPlusOne, pairs[i].second));
  }
  return std::move(words).Build(std::move(keys), std::move(idf), documents, ngrams, normalise);
}

std::expected<FittedFeatures, std::string> FitFeatures(textarena::Texts texts,
                                                       const FeatureOptions& options) {
  return Fitter::Fit(texts, options);
}

}  // namespace termfeatures
