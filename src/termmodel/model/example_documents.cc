/*
 * Joins the corpus path to TRC_SOURCE_DIR, reads it with the trainer's own reader and moves the
 * result out to the calling test.
 */
#include "termmodel/model/example_documents.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace termmodel {

training::TrainingDocuments ExampleDocuments() {
  auto docs = training::ReadTrainingDocuments(std::string(TRC_SOURCE_DIR) +
                                              "/examples/data/pair_output_1.csv");
  EXPECT_TRUE(docs);
  EXPECT_FALSE(docs->labels.error);
  return std::move(*docs);
}

}  // namespace termmodel
