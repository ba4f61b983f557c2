// app: the companion command `result_classifier`: its common options (parsed
// with CLI11) and the dispatch to its subcommands, each registered from its
// own file (subcommand.h). Works in the trainer's working
// directory layout (data/ holding the training file and the two weight
// files), on the model train_result_classifiers trained or on a model file.
//
//   result_classifier [-C DIR] check            look at the training file before training
//   result_classifier [-C DIR] score FILE       score documents
//   result_classifier [-C DIR] evaluate [FILE]  judge the model or the method
//   result_classifier [-C DIR] export FILE      write the trainer's model to one model file
//   result_classifier [-C DIR] train FILE       fit a model on term features, exactly
//
// Results go to standard output, messages to standard error; the exit status
// is 0 on success and 2 on bad usage or bad input (check also exits 1 when
// training will not settle).
#ifndef TRC_CMD_RESULT_CLASSIFIER_APP_H_
#define TRC_CMD_RESULT_CLASSIFIER_APP_H_

namespace result_classifier {

// Runs the command line; returns the exit status.
int Main(int argc, char** argv);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_APP_H_
