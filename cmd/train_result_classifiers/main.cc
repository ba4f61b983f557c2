// train_result_classifiers: trains the result classifier from
// data/pair_output_1.csv and writes data/clf.weights and data/tfidf.weights.
// Arguments and the environment are not read.
#include "train_result_classifiers/run.h"

int main() {
  TrainResultClassifiersGo();
  return 0;
}
