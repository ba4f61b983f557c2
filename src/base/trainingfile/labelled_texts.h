// trainingfile/labelled_texts: a training file read for a fit that keeps
// only the texts and the labels: the text field of every data record into
// one arena (textarena::Arena), the labels parsed as finite numbers, the
// file read as every file of documents is (DocumentReader).
#ifndef TRC_TRAININGFILE_LABELLED_TEXTS_H_
#define TRC_TRAININGFILE_LABELLED_TEXTS_H_

#include <expected>
#include <string>
#include <vector>

#include "base/textarena/text_arena.h"
#include "base/trainingfile/document_reader.h"

namespace trainingfile {

struct LabelledTexts {
  textarena::Arena texts;
  std::vector<double> labels;   // one per text
  std::vector<double> weights;  // one per text with a weight field, else none
};

// The training file as the companion reads every file of documents
// (DocumentReader; the trainer keeps its own reading): `path` ("-": standard
// input) streams through the sniffer, so that UTF-16 text and bare CR line
// ends are refused with their cause, a UTF-8 byte-order mark is skipped and
// many bytes that are not UTF-8 get a warning (the note and the warning go to
// `notice`, which may be empty). Every label must be a finite number
// (ParseFiniteLabel); the first that is not ends the reading. `bytes` (which
// may be empty) sees every byte read, for a hash of the file. The fields are
// `layout`'s; with a weight field every weight must be a finite number above
// 0 (ParseWeight). Every error names the file.
std::expected<LabelledTexts, std::string> ReadSniffedLabelledTexts(const std::string& path,
                                                                   Notice notice,
                                                                   ByteSink bytes = {},
                                                                   const Layout& layout = {});

}  // namespace trainingfile

#endif  // TRC_TRAININGFILE_LABELLED_TEXTS_H_
