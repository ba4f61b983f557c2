// lsi_pipeline: the built-in stop-word list and the builder of the LSI feature
// pipeline that the training run uses.
//
// Kept names: this file's name `lsi_pipeline`, StopWordList and
// MakeLsiPipeline (and the namespace `pdfcmp`). The trainer's feature stage
// and the model files it leads to are known by these names; the stop list
// is also stored, word for word, in every model file, and readers refuse a
// file whose list differs.
#ifndef TRC_PDFCMP_LSI_PIPELINE_H_
#define TRC_PDFCMP_LSI_PIPELINE_H_

#include <array>
#include <memory>
#include <string_view>

#include "lsi/pipeline.h"
#include "lsi/tfidf_weighting.h"

namespace pdfcmp {

// The English stop words, all lower-case ASCII. "above" stands twice; the
// tokeniser's set collapses it.
inline constexpr std::array<std::string_view, 318> StopWordList = {
    "a",          "about",     "above",      "above",        "across",     "after",
    "afterwards", "again",     "against",    "all",          "almost",     "alone",
    "along",      "already",   "also",       "although",     "always",     "am",
    "among",      "amongst",   "amoungst",   "amount",       "an",         "and",
    "another",    "any",       "anyhow",     "anyone",       "anything",   "anyway",
    "anywhere",   "are",       "around",     "as",           "at",         "back",
    "be",         "became",    "because",    "become",       "becomes",    "becoming",
    "been",       "before",    "beforehand", "behind",       "being",      "below",
    "beside",     "besides",   "between",    "beyond",       "bill",       "both",
    "bottom",     "but",       "by",         "call",         "can",        "cannot",
    "cant",       "co",        "con",        "could",        "couldnt",    "cry",
    "de",         "describe",  "detail",     "do",           "done",       "down",
    "due",        "during",    "each",       "eg",           "eight",      "either",
    "eleven",     "else",      "elsewhere",  "empty",        "enough",     "etc",
    "even",       "ever",      "every",      "everyone",     "everything", "everywhere",
    "except",     "few",       "fifteen",    "fify",         "fill",       "find",
    "fire",       "first",     "five",       "for",          "former",     "formerly",
    "forty",      "found",     "four",       "from",         "front",      "full",
    "further",    "get",       "give",       "go",           "had",        "has",
    "hasnt",      "have",      "he",         "hence",        "her",        "here",
    "hereafter",  "hereby",    "herein",     "hereupon",     "hers",       "herself",
    "him",        "himself",   "his",        "how",          "however",    "hundred",
    "ie",         "if",        "in",         "inc",          "indeed",     "interest",
    "into",       "is",        "it",         "its",          "itself",     "keep",
    "last",       "latter",    "latterly",   "least",        "less",       "ltd",
    "made",       "many",      "may",        "me",           "meanwhile",  "might",
    "mill",       "mine",      "more",       "moreover",     "most",       "mostly",
    "move",       "much",      "must",       "my",           "myself",     "name",
    "namely",     "neither",   "never",      "nevertheless", "next",       "nine",
    "no",         "nobody",    "none",       "noone",        "nor",        "not",
    "nothing",    "now",       "nowhere",    "of",           "off",        "often",
    "on",         "once",      "one",        "only",         "onto",       "or",
    "other",      "others",    "otherwise",  "our",          "ours",       "ourselves",
    "out",        "over",      "own",        "part",         "per",        "perhaps",
    "please",     "put",       "rather",     "re",           "same",       "see",
    "seem",       "seemed",    "seeming",    "seems",        "serious",    "several",
    "she",        "should",    "show",       "side",         "since",      "sincere",
    "six",        "sixty",     "so",         "some",         "somehow",    "someone",
    "something",  "sometime",  "sometimes",  "somewhere",    "still",      "such",
    "system",     "take",      "ten",        "than",         "that",       "the",
    "their",      "them",      "themselves", "then",         "thence",     "there",
    "thereafter", "thereby",   "therefore",  "therein",      "thereupon",  "these",
    "they",       "thickv",    "thin",       "third",        "this",       "those",
    "though",     "three",     "through",    "throughout",   "thru",       "thus",
    "to",         "together",  "too",        "top",          "toward",     "towards",
    "twelve",     "twenty",    "two",        "un",           "under",      "until",
    "up",         "upon",      "us",         "very",         "via",        "was",
    "we",         "well",      "were",       "what",         "whatever",   "when",
    "whence",     "whenever",  "where",      "whereafter",   "whereas",    "whereby",
    "wherein",    "whereupon", "wherever",   "whether",      "which",      "while",
    "whither",    "who",       "whoever",    "whole",        "whom",       "whose",
    "why",        "will",      "with",       "within",       "without",    "would",
    "yet",        "you",       "your",       "yours",        "yourself",   "yourselves"};

// The number of LSI components the pipeline keeps.
inline constexpr int kLsiComponents = 5;

// The tool's word recipe: a WordTokeniser over StopWordList. Everything that
// counts words as the trainer does builds its tokeniser here.
lsi::WordTokeniser MakeWordTokeniser();

// A TermCounter over MakeWordTokeniser(), with no vocabulary yet.
lsi::TermCounter MakeTermCounter();

// Builds MakeTermCounter() -> `transformer` -> SvdReducer(components). The
// caller keeps `transformer` to read the IDF weights it learns when the
// pipeline is fitted.
lsi::LsiPipeline MakeLsiPipeline(std::shared_ptr<lsi::TfidfWeighting> transformer,
                                 int components = kLsiComponents);

}  // namespace pdfcmp

#endif  // TRC_PDFCMP_LSI_PIPELINE_H_
