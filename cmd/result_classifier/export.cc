/*
 * Registers a subcommand that takes one required path and returns it with the callback that runs
 * Export on that path.
 */
#include "result_classifier/export.h"

#include <memory>
#include <string>

#include "result_classifier/model_source.h"

namespace result_classifier {

Subcommand AddExportCommand(CLI::App& app) {
  // Shared because the parse fills the string after this function has returned; the callback's
  // copy of the pointer keeps it alive until then.
  auto file = std::make_shared<std::string>();
  CLI::App* exportCommand = app.add_subcommand("export",
                                               "Write the trained model (vocabulary, IDF weights, "
                                               "LSI basis, parameters) to one portable file, "
                                               "rebuilt from data/ and checked against its weight "
                                               "files; score --model and evaluate --model use it.");
  exportCommand->add_option("FILE", *file, "The model file to write")->required();
  return {exportCommand,
          [file](const training::Settings& settings) { return Export(settings, *file); }};
}

}  // namespace result_classifier
