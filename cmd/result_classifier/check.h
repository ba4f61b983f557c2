// check: the companion command's `check` subcommand, a fast look at the
// training file before a long training run. It reads and counts the file as
// the trainer does, but instead of the dense factorisation it estimates the
// strongest components with a sparse method (stability), so it takes a small
// fraction of the trainer's time.
//
// The report, on standard output, is tab-separated "name<TAB>value" lines:
// records, fields, the labels (how many parse, how many distinct, range,
// whether all are equal or all 0/1), empty texts and texts without a counted
// word, the vocabulary size, the matrix shape m x N, its stored entries and
// the dense matrix's size beside the machine's memory, an estimate of the
// trainer's time, the stability figures and the verdict "will settle", "will
// diverge" or "too close to tell", and a "finding" line for each likely cause
// of input that parses badly or oddly (byte-order mark, UTF-16, Latin-1, other
// separators). When the trainer will not settle or not fit, a last line
// "alternative" says that `result_classifier train` fits the file, and about
// how long it takes.
// The exit status is the verdict: 0 when the trainer will train on the file
// and settle; 1 when training will diverge, is too close to tell, or the
// dense matrix will not fit in memory; 2 when the trainer cannot read the
// file (it cannot be read or parsed, has too few fields, a bad label, no
// record or no counted word). The findings and what could be learnt are
// still printed.
#ifndef TRC_CMD_RESULT_CLASSIFIER_CHECK_H_
#define TRC_CMD_RESULT_CLASSIFIER_CHECK_H_

#include <CLI/CLI.hpp>

#include "base/trainingfile/layout.h"
#include "result_classifier/subcommand.h"
#include "trainer/training/settings.h"

namespace result_classifier {

// check's exit status when the trainer can read the file but training will
// not settle (or not fit in memory).
inline constexpr int kExitWillNotSettle = 1;

// Returns the exit status.
// `layout` names the text's and the label's fields (the trainer's by default).
int Check(const training::Settings& settings, const trainingfile::Layout& layout = {});

// Adds `check` (no options) to `app`.
Subcommand AddCheckCommand(CLI::App& app);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_CHECK_H_
