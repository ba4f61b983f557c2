// The training run: reads the training file, computes the documents' LSI
// features, trains the result classifier and saves the two weight files.
#ifndef TRC_CMD_TRAIN_RESULT_CLASSIFIERS_RUN_H_
#define TRC_CMD_TRAIN_RESULT_CLASSIFIERS_RUN_H_

// Kept name: the trainer's main and its tests call the run by this name.
// Runs the stages in order. Returns on success and after a failed
// factorisation (reported on standard output); every other error is a fatal
// stop: "panic: <text>" on standard error and exit status 2.
void TrainResultClassifiersGo();

#endif  // TRC_CMD_TRAIN_RESULT_CLASSIFIERS_RUN_H_
