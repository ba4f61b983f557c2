// termfeatures: the term features of texts for a linear model on all terms:
// the vocabulary and its rows (termfeatures/vocabulary), fitted on one
// machine (termfeatures/fit_features) or from counts of parts of a corpus
// (termfeatures/partition_counts).
#ifndef TRC_TERMFEATURES_TERM_FEATURES_H_
#define TRC_TERMFEATURES_TERM_FEATURES_H_

#include "termmodel/termfeatures/fit_features.h"
#include "termmodel/termfeatures/vocabulary.h"

#endif  // TRC_TERMFEATURES_TERM_FEATURES_H_
