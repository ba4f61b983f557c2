/*
 * Scores a file's documents one at a time and prints a CSV record for each. Whatever can be
 * refused early is checked first: the input is opened, then the model is loaded, then its ability
 * to give probabilities is tested. After that a single loop reads a document, scores it and
 * appends to the buffered output. Models with classes and models with a single score share the
 * loop but differ in their columns, so the header and the records must be changed together.
 */
#include "result_classifier/score.h"

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/csv/csv.h"
#include "base/numtext/format_float.h"
#include "base/trainingfile/document_reader.h"
#include "both/models/classes_model.h"
#include "evaluation/class_metrics.h"
#include "result_classifier/layout_flags.h"
#include "result_classifier/model_source.h"
#include "result_classifier/output.h"

namespace result_classifier {

int Score(const training::Settings& settings, const std::string& file, const std::string& modelFile,
          bool probability, const trainingfile::Layout& layout) {
  // Opened before the model is loaded, so a file that cannot be opened is reported without waiting
  // for a rebuild.
  auto input = trainingfile::DocumentReader::Open(file, /*needLabel=*/false, Complain, {}, layout);
  if (!input) {
    Complain(input.error());
    return kExitBadInput;
  }
  auto loaded = LoadModel(settings, modelFile);
  if (!loaded) {
    Complain(loaded.error());
    return kExitBadInput;
  }
  models::Model& model = *loaded->model;
  // A model with classes passes here without being asked; for the others this test is what allows
  // the loop to dereference Probability's result.
  if (probability && model.classes().empty() && !model.HasProbabilities()) {
    Complain("score: " + loaded->description + " " + std::string(models::kNoProbabilities));
    return kExitBadInput;
  }

  // A model of classes: a score per class, then the predicted class, then
  // with --probability a probability per class (after the columns printed
  // without it, which keep their places).
  const std::span<const double> classes = model.classes();
  // Sized once and overwritten for each document.
  std::vector<double> scores(classes.size());
  std::vector<double> probabilities(probability ? classes.size() : 0);

  Output out;
  std::size_t line = 0;
  bool first = true;
  // A failed write ends the loop early, and Finish below then reports it.
  while (!out.failed()) {
    // Three outcomes: an error, false at the end of the input, or true with a document to score.
    auto more = input->Next(line);
    if (!more) return out.Fail(more.error());
    // The header waits for the first successful Next but comes before the end test, so an input
    // without documents still prints its header. With classes 1 and 2, no header name and
    // --probability it reads line,field0,score_1,score_2,class,probability_1,probability_2.
    if (first) {
      const std::string field0 = input->header() ? csv::QuoteField(*input->header()) : "field0";
      if (classes.empty()) {
        out << "line," << field0 << (probability ? ",score,probability\n" : ",score\n");
      } else {
        out << "line," << field0;
        for (const double c : classes) out << ",score_" << numtext::FormatShortest(c);
        out << ",class";
        if (probability) {
          for (const double c : classes) out << ",probability_" << numtext::FormatShortest(c);
        }
        out << "\n";
      }
      first = false;
    }
    if (!*more) break;
    if (!classes.empty()) {
      const std::string_view text = input->text();
      // A batch of one: the span covers just the local `text`, and `scores` receives one value per
      // class.
      model.ScoreClasses(std::span(&text, 1), scores);
      out << std::to_string(line) << "," << csv::QuoteField(input->key());
      for (const double score : scores) out << "," << numtext::FormatShortest(score);
      // The prediction is an index into `classes`, not a label: with classes 1, 2 and 5, index 2
      // prints 5.
      out << ","
          << numtext::FormatShortest(classes[evaluation::PredictedClasses(
                 scores, static_cast<int>(classes.size()))[0]]);
      if (probability) {
        models::ClassModelOf(model)->Probabilities(scores, probabilities);
        for (const double p : probabilities) out << "," << numtext::FormatShortest(p);
      }
      out << "\n";
      continue;
    }
    const double score = model.Score(input->text());
    out << std::to_string(line) << "," << csv::QuoteField(input->key()) << ","
        << numtext::FormatShortest(score);
    if (probability) out << "," << numtext::FormatShortest(*model.Probability(score));
    out << "\n";
  }
  return out.Finish(kExitOk);
}

// The options write into `values` when the command line is parsed, after this function has
// returned; the copy of the shared pointer in the run function keeps it alive until then.
Subcommand AddScoreCommand(CLI::App& app) {
  struct Values {
    std::string file;
    std::string model;
    bool probability = false;
    LayoutTexts layout;
  };
  auto values = std::make_shared<Values>();
  CLI::App* score =
      app.add_subcommand("score",
                         "Score the documents of FILE (CSV with a header record, text in field 3) "
                         "with the trained model. "
                         "Prints CSV: line,<field 0>,score, one record per input record.");
  score->add_option("FILE", values->file, "Documents to score; - reads standard input")->required();
  score
      ->add_option(
          "--model", values->model,
          "Use the model file written by export instead of rebuilding the model from data/")
      ->option_text("MODEL");
  score->add_flag("--probability", values->probability,
                  "Add a column probability: P(label 1), for a model of 0/1 labels fitted by "
                  "train (the logistic loss's sigmoid, or least squares' Platt sigmoid); for a "
                  "model of classes, a column probability_<class> per class after class");
  AddLayoutFlags(score, values->layout, LayoutFields::kText);
  return {score, [values](const training::Settings& settings) {
            auto layout = LayoutOf("score", values->layout);
            if (!layout) {
              Complain(layout.error());
              return kExitBadInput;
            }
            return Score(settings, values->file, values->model, values->probability, *layout);
          }};
}

}  // namespace result_classifier
