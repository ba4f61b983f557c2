// subcommand: how a subcommand of `result_classifier` joins the command. Each
// has a registration function, Add<Name>Command(app), in its own file: it
// adds the CLI11 subcommand with its options, which parse into a values
// struct the returned Subcommand owns, and returns the function that runs it.
// app.cc registers them all in the order `--help` lists them and runs the one
// the command line names, after the common options (-C) have taken effect.
#ifndef TRC_CMD_RESULT_CLASSIFIER_SUBCOMMAND_H_
#define TRC_CMD_RESULT_CLASSIFIER_SUBCOMMAND_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "trainer/training/settings.h"

namespace result_classifier {

struct Subcommand {
  CLI::App* command = nullptr;  // parsed() when the command line names it
  // Runs it on the parsed values; returns the exit status.
  std::function<int(const training::Settings&)> run;
};

// A subcommand whose options parse into a `Values` made here and kept alive
// by its run function: `add(values)` adds the CLI11 subcommand and its
// options, `run(settings, values)` runs it.
template <typename Values, typename Add, typename Run>
Subcommand MakeSubcommand(Add add, Run run) {
  auto values = std::make_shared<Values>();
  CLI::App* command = add(*values);
  return {command, [values, run = std::move(run)](const training::Settings& settings) {
            return run(settings, *values);
          }};
}

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_SUBCOMMAND_H_
