// stop_words: the built-in English stop-word list and the tool's word recipe
// (a WordTokeniser over that list), the one place every face that must find
// the trainer's words builds its tokeniser: the trainer's pipeline, the term
// model, the model files' word rule and the Python module.
//
// The list is part of what every model means: a changed entry changes the
// vocabulary, so the weight files and the model files, which store the list
// word for word (readers refuse a file whose list differs).
#ifndef TRC_WORDS_STOP_WORDS_H_
#define TRC_WORDS_STOP_WORDS_H_

#include <array>
#include <string_view>

#include "base/words/word_tokeniser.h"

namespace words {

// Kept name: the trainer hands the list over as pdfcmp::StopWordList (an alias
// of this one).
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

// A WordTokeniser over StopWordList.
lsi::WordTokeniser MakeWordTokeniser();

}  // namespace words

#endif  // TRC_WORDS_STOP_WORDS_H_
