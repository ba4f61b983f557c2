#include "result_classifier/app.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "fileio/fileio.h"
#include "result_classifier/output.h"
#include "result_classifier/score.h"
#include "training/settings.h"

#ifndef TRC_VERSION
#define TRC_VERSION "0.0.0"
#endif

namespace result_classifier {

int Main(int argc, char** argv) {
  CLI::App app{
      "Uses and judges the result classifier that train_result_classifiers trains: scores documents "
      "with the trained model, evaluates it, and checks a training file before a long run. Works in a "
      "directory whose data/ holds pair_output_1.csv and, for score and evaluate FILE, the weight files "
      "clf.weights and tfidf.weights.",
      "result_classifier"};
  app.set_version_flag("--version", std::string("result_classifier ") + TRC_VERSION);
  std::string directory;
  app.add_option("-C", directory, "Work in DIR instead of the current directory")->option_text("DIR");
  app.require_subcommand(1);

  std::string scoreFile;
  CLI::App* score = app.add_subcommand(
      "score",
      "Score the documents of FILE (CSV with a header record, text in field 3) with the trained model. "
      "Prints CSV: line,<field 0>,score, one record per input record.");
  score->add_option("FILE", scoreFile, "Documents to score; - reads standard input")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    if (!out.str().empty()) fileio::WriteStdout(out.str());
    if (!err.str().empty()) {
      std::string text = err.str();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      Complain(text);
    }
    return status == 0 ? kExitOk : kExitBadInput;
  }
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    Complain(fileio::OpError("chdir", directory, errno));
    return kExitBadInput;
  }
  const training::Settings settings;
  if (score->parsed()) return Score(settings, scoreFile);
  return kExitBadInput;
}

}  // namespace result_classifier
