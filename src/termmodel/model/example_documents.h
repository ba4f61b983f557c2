// The example corpus (examples/data/pair_output_1.csv) read as the trainer
// reads it, for the term model's tests that fit on real documents.
#ifndef TRC_TERMMODEL_MODEL_EXAMPLE_DOCUMENTS_H_
#define TRC_TERMMODEL_MODEL_EXAMPLE_DOCUMENTS_H_

#include "trainer/training/stages.h"

namespace termmodel {

// The example's texts and labels; a failed read or a bad label fails the
// calling test.
training::TrainingDocuments ExampleDocuments();

}  // namespace termmodel

#endif  // TRC_TERMMODEL_MODEL_EXAMPLE_DOCUMENTS_H_
