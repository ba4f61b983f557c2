/*
 * Declares the common options, registers the subcommands, parses the command line and hands
 * control to the subcommand that was named. Each registration returns a Subcommand, which pairs
 * CLI11's command with a run function; after parsing, the first one marked as parsed is run with
 * default training settings, and its result is the exit status. Parse errors, a failed change of
 * directory and a missing subcommand end the run before that.
 */
#include "result_classifier/app.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "result_classifier/check.h"
#include "result_classifier/evaluate.h"
#include "result_classifier/explain.h"
#include "result_classifier/export.h"
#include "result_classifier/output.h"
#include "result_classifier/score.h"
#include "result_classifier/subcommand.h"
#include "result_classifier/train.h"
#include "trainer/training/settings.h"

#ifndef TRC_VERSION
#define TRC_VERSION "0.0.0"
#endif

namespace result_classifier {

int Main(int argc, char** argv) {
  CLI::App app{
      "Uses and judges the result classifier that train_result_classifiers trains: scores "
      "documents with the trained model, evaluates it or the method, exports it to one portable "
      "file, fits a model with the exact fitter (train), and checks a training file before a long "
      "run. Works in a directory whose data/ holds pair_output_1.csv and, for score, export and "
      "evaluate FILE, the weight files clf.weights and tfidf.weights.",
      "result_classifier"};
  app.set_version_flag("--version", std::string("result_classifier ") + TRC_VERSION);
  std::string directory;
  app.add_option("-C", directory, "Work in DIR instead of the current directory")
      ->option_text("DIR");
  // Zero subcommands pass the parser, so that a bare command reaches the complaint at the end of
  // Main, which lists the choices.
  app.require_subcommand(0, 1);

  // In the order --help lists them.
  const std::vector<Subcommand> subcommands = {AddScoreCommand(app),    AddExportCommand(app),
                                               AddEvaluateCommand(app), AddTrainCommand(app),
                                               AddCheckCommand(app),    AddExplainCommand(app)};

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version, with status 0. Their text is caught in streams
    // and sent through Output, so that a failed write to standard output can change the exit
    // status.
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    Output output;
    output << out.str();
    output.Flush();
    if (!err.str().empty()) {
      std::string text = err.str();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      Complain(text);
    }
    return output.Finish(status == 0 ? kExitOk : kExitBadInput);
  }
  // Comes after parsing and before the run, so that relative paths opened by the subcommand are
  // looked up in DIR.
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    Complain(fileio::OpError("chdir", directory, errno));
    return kExitBadInput;
  }
  const training::Settings settings;
  for (const Subcommand& subcommand : subcommands) {
    if (subcommand.command->parsed()) return subcommand.run(settings);
  }
  Complain(
      "a subcommand is required: check, score, evaluate, export, train or explain (see --help)");
  return kExitBadInput;
}

}  // namespace result_classifier
