// End-to-end tests: the built command, run in a scratch working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio/fileio.h"
#include "train_result_classifiers/command_runner.h"

namespace {

namespace fs = std::filesystem;

using trc_test::Outcome;

class CommandTest : public trc_test::CommandFixture {
 protected:
  std::string Data(const std::string& name) const {
    return fileio::ReadWholeFile(work_ + "/data/" + name).value_or("<missing>");
  }
};

// A deterministic corpus of `docs` texts over a vocabulary of `words` made-up
// letter words, with the given label text for every record.
std::string SyntheticCorpus(int docs, int words, int wordsPerDoc, const std::string& label) {
  uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string csv = "id,source,kind,text,label\n";
  for (int d = 0; d < docs; ++d) {
    csv += std::to_string(d) + ",synthetic,doc,\"";
    for (int w = 0; w < wordsPerDoc; ++w) {
      // Skewed towards small indexes, so some words are shared widely.
      uint64_t index = next() % static_cast<uint64_t>(words);
      index = index * (next() % 1000) / 1000;
      std::string word = "q";
      for (uint64_t v = index; v > 0; v /= 26) word += static_cast<char>('a' + v % 26);
      csv += (w ? " " : "") + word;
    }
    csv += "\"," + label + "\n";
  }
  return csv;
}

TEST_F(CommandTest, MissingDataDirectoryIsFatal) {
  fs::remove_all(work_ + "/data");
  Outcome o = Run();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "panic: open data/pair_output_1.csv: no such file or directory\n");
  EXPECT_FALSE(fs::exists(work_ + "/data"));
}

TEST_F(CommandTest, TrainingFileThatIsADirectory) {
  fs::create_directory(work_ + "/data/pair_output_1.csv");
  Outcome o = Run();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "panic: read data/pair_output_1.csv: is a directory\n");
}

TEST_F(CommandTest, MalformedFilesStopFatallyWithTheParseError) {
  const struct {
    const char* name;
    const char* content;
    const char* err;
  } cases[] = {
      {"field count", "a,b,c,d,e\n1,2,3,4\n", "panic: record on line 2: wrong number of fields\n"},
      {"bare quote", "a,b,c,d,e\n1,2,3,x\"y,5\n",
       "panic: parse error on line 2, column 8: bare \" in non-quoted-field\n"},
      {"too few fields", "a,b,c,d\n1,2,3,4\n",
       "panic: data/pair_output_1.csv: its records have 4 fields, but at least 5 are needed: "
       "the text is field 3 and the label field 4, counting from 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.content);
    Outcome o = Run();
    ExpectFatalStop(o, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(CommandTest, SuccessfulRunWritesBothFilesAndIgnoresArguments) {
  WriteTraining(SyntheticCorpus(60, 300, 12, "1") + "60,x,y,\"cat, Dog\",0\n");
  Outcome o = Run();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ASSERT_GE(o.out.size(), 13u);
  EXPECT_EQ(o.out.substr(o.out.size() - 13), "Model saved.\n");
  EXPECT_EQ(o.out.rfind("Training:\n\tModel: Logistic (Binary) Classification\n", 0), 0u);
  EXPECT_NE(o.out.find("\tTraining Examples: 61\n\tFeatures: 5\n"), std::string::npos);

  const std::string clf = Data("clf.weights"), tfidf = Data("tfidf.weights");
  EXPECT_EQ(clf.front(), '[');
  EXPECT_EQ(std::count(clf.begin(), clf.end(), ','), 5);
  ASSERT_GE(tfidf.size(), 24u);
  int64_t header[3];
  std::memcpy(header, tfidf.data(), sizeof header);
  EXPECT_EQ(header[0], header[1]);
  EXPECT_EQ(header[1], header[2]);
  EXPECT_EQ(tfidf.size(), 24 + 8 * static_cast<std::size_t>(header[0]));
  EXPECT_EQ(fs::status(work_ + "/data/clf.weights").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(work_ + "/data/tfidf.weights").permissions(), fs::perms(0750));

  // Arguments change nothing; a second run replaces both files.
  Outcome again = Run({"--help", "extra"}, "", {}, 0);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, o.out);
  EXPECT_EQ(Data("clf.weights"), clf);
  EXPECT_EQ(Data("tfidf.weights"), tfidf);
  EXPECT_EQ(fs::status(work_ + "/data/tfidf.weights").permissions(), fs::perms(0750));  // kept
}

// The whole standard output of a successful run on `examples` texts with
// `features` LSI features, ending in the model h(θ,x) = `model`.
std::string SuccessOutput(int examples, int features, const std::string& model) {
  return "Training:\n\tModel: Logistic (Binary) Classification\n"
         "\tOptimization Method: Batch Gradient Ascent\n\tTraining Examples: " +
         std::to_string(examples) + "\n\tFeatures: " + std::to_string(features) +
         "\n\tLearning Rate \u03b1: 0.0001\n\tRegularization Parameter \u03bb: 6\n...\n\n"
         "Training Completed.\nh(\u03b8,x) = " +
         model + "\n\nModel saved.\n";
}

// With every label 0 the parameters never move from 0, so the whole report
// and the weights file are known without running the factorisation by hand.
TEST_F(CommandTest, AllLabelsZeroGivesTheZeroModel) {
  WriteTraining("a,b,c,text,label\n1,2,3,cat dog,0\n4,5,6,\"dog fish\",-0x0p0\n7,8,9,emu,0.0\n");
  Outcome o = Run();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, SuccessOutput(3, 3, "0.000 + 0.00000(x[1]) + 0.00000(x[2]) + 0.00000(x[3])"));
  EXPECT_EQ(Data("clf.weights"), "[0,0,0,0]");
  // Vocabulary cat, dog, fish, emu; N = 3: ln(4/2), ln(4/3), ln(4/2), ln(4/2).
  const double want[] = {std::log(2.0), std::log(4.0 / 3.0), std::log(2.0), std::log(2.0)};
  const std::string tfidf = Data("tfidf.weights");
  ASSERT_EQ(tfidf.size(), 24u + 8 * 4);
  for (int i = 0; i < 4; ++i) {
    double v;
    std::memcpy(&v, tfidf.data() + 24 + 8 * i, 8);
    EXPECT_EQ(v, want[i]) << "term " << i;
  }
}

// The bytes of `hex`, two hex digits per byte.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// A whole run with non-zero labels, against what tools/golden_training_run.py
// computes without the tool's code: one counted word per text, none shared,
// distinct counts, so the TF-IDF matrix is diagonal, its SVD is known by hand
// (the script checks it against dgesvd) and the 800 passes are replayed in
// Python. Five components, two texts without a feature and texts out of
// component order: a feature row read with the wrong stride or a pass more or
// less changes the weights. Stop words, digits, punctuation, case and a
// non-ASCII word surround the counted words. Run under umask 002, which keeps
// the group-write bits of both creation modes.
TEST_F(CommandTest, GoldenRunWithNonZeroLabels) {
  WriteTraining(
      "id,source,kind,text,label\n"
      "0,golden,doc,\"The apple, an Apple and APPLE: 3 of them? No, 33.\",1\n"
      "1,golden,doc,\"birch 42 of the\",-0.5\n"
      "2,golden,doc,\"Caf\u00e9 caf\u00e9 CAF\u00c9 caf\u00e9; fify thickv amoungst\",0.25\n"
      "3,golden,doc,\"dune dune dune dune dune dune\",2\n"
      "4,golden,doc,\"elm-elm\",1.5\n"
      "5,golden,doc,\"fern FERN fern fern fern\",-1\n"
      "6,golden,doc,\"grape grape grape grape grape grape grape, above all\",0.75\n");
  Outcome o = Run({}, "", {}, 002);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, SuccessOutput(7, 5,
                                 "0.133 + 0.06087(x[1]) + 0.20775(x[2]) + -0.14076(x[3]) + "
                                 "0.02073(x[4]) + 0.13621(x[5])"));
  EXPECT_EQ(Data("clf.weights"),
            "[0.13253328840832493,0.060870758367001745,0.20774962914584522,"
            "-0.1407623735869546,0.020733730886512192,0.13621344351723788]");
  // m = 7 three times, then ln(8 / 2) seven times.
  EXPECT_EQ(Data("tfidf.weights"),
            FromHex("070000000000000007000000000000000700000000000000"
                    "ef39fafe422ef63fef39fafe422ef63fef39fafe422ef63fef39fafe422ef63f"
                    "ef39fafe422ef63fef39fafe422ef63fef39fafe422ef63f"));
  EXPECT_EQ(fs::status(work_ + "/data/clf.weights").permissions(), fs::perms(0775));
  EXPECT_EQ(fs::status(work_ + "/data/tfidf.weights").permissions(), fs::perms(0770));
}

TEST_F(CommandTest, BadDataStopsFatallyAndWritesNothing) {
  const struct {
    const char* name;
    std::string content;
    std::string out;  // a prefix of standard output
    std::string err;
  } cases[] = {
      {"no record", "\n\n", "",
       "panic: data/pair_output_1.csv holds no record: there is no text to learn from\n"},
      {"no counted word", "a,b,c,text,label\n1,2,3,the of,1\n1,2,3,42 !,0\n", "",
       "panic: no text in data/pair_output_1.csv has a word to count (a run of letters that is "
       "not a stop word): there are no features to learn from\n"},
      // The labels belong to the training stage, which comes after the features.
      {"no counted word and a bad label", "a,b,c,text,label\n1,2,3,the of,1\n1,2,3,42 !,x\n", "",
       "panic: no text in data/pair_output_1.csv has a word to count (a run of letters that is "
       "not a stop word): there are no features to learn from\n"},
      {"label syntax", "a,b,c,text,label\n1,2,3,cat,1\n\n1,2,3,dog,\" 1.5\"\n", "",
       "panic: data/pair_output_1.csv: record on line 4: parsing label \" 1.5\": invalid syntax\n"},
      {"label range", "a,b,c,text,label\n1,2,3,cat,1e400\n", "",
       "panic: data/pair_output_1.csv: record on line 2: parsing label \"1e400\": value out of "
       "range\n"},
      {"long label cut short",
       "a,b,c,text,label\n1,2,3,cat,1" + std::string(198, '5') + "\xc3\xa9" + std::string(50, 'x') +
           "\n",
       "",  // cut before the é that straddles byte 200
       "panic: data/pair_output_1.csv: record on line 2: parsing label \"1" +
           std::string(198, '5') + "\"... (251 bytes): invalid syntax\n"},
      {"header only", "a,b,c,cat dog,label\n", "",
       "panic: data/pair_output_1.csv: record on line 1: parsing label \"label\": invalid "
       "syntax\n"},
      {"divergence", "a,b,c,text,label\n1,2,3,cat dog,1e308\n1,2,3,dog fish,1e308\n", "Training:\n",
       "panic: Sorry! Learning diverged. Some value of the parameter vector theta is \u00b1Inf or "
       "NaN\n"},
      {"nan label", "a,b,c,text,label\n1,2,3,cat dog,1\n1,2,3,dog fish,nan\n", "Training:\n",
       "panic: Sorry! Learning diverged. Some value of the parameter vector theta is \u00b1Inf or "
       "NaN\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.content);
    Outcome o = Run();
    ExpectFatalStop(o, c.err);
    EXPECT_EQ(o.out.substr(0, c.out.size()), c.out);
  }
}

TEST_F(CommandTest, DivergenceIsReportedOnStandardOutputFirst) {
  WriteTraining("a,b,c,text,label\n1,2,3,cat dog,1e308\n1,2,3,dog fish,1e308\n");
  Outcome o = Run();
  const std::string tail =
      "\nERROR: Error while learning \u2013\n\tSorry! Learning diverged. Some value of the "
      "parameter vector theta is \u00b1Inf or NaN\n\n";
  ASSERT_GE(o.out.size(), tail.size());
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
}

// OpenBLAS may split work differently with more threads; the output must not
// depend on it. The corpus is large enough for OpenBLAS to use threads.
TEST_F(CommandTest, SameBytesWhateverTheBlasThreadCount) {
  WriteTraining(SyntheticCorpus(500, 3000, 40, "1"));
  std::string out[2], clf[2], tfidf[2];
  for (int i = 0; i < 2; ++i) {
    Outcome o = Run({}, "", {"OPENBLAS_NUM_THREADS=" + std::to_string(i + 1)});
    ASSERT_EQ(o.status, 0) << o.err;
    out[i] = o.out;
    clf[i] = Data("clf.weights");
    tfidf[i] = Data("tfidf.weights");
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(clf[0], clf[1]);
  EXPECT_EQ(tfidf[0], tfidf[1]);
}

}  // namespace
