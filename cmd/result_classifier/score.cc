#include "result_classifier/score.h"

#include "base/csv/csv.h"
#include "base/numtext/format_float.h"
#include "base/trainingfile/document_reader.h"
#include "result_classifier/model_source.h"
#include "result_classifier/output.h"

namespace result_classifier {

int Score(const training::Settings& settings, const std::string& file, const std::string& modelFile,
          bool probability) {
  auto input = trainingfile::DocumentReader::Open(file, /*needLabel=*/false, Complain);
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
  if (probability && !model.HasProbabilities()) {
    Complain("score: " + loaded->description + " " + std::string(models::kNoProbabilities));
    return kExitBadInput;
  }

  Output out;
  std::size_t line = 0;
  bool first = true;
  while (!out.failed()) {
    auto more = input->Next(line);
    if (!more) return out.Fail(more.error());
    if (first) {
      const std::string field0 = input->header() ? csv::QuoteField(*input->header()) : "field0";
      out << "line," << field0 << (probability ? ",score,probability\n" : ",score\n");
      first = false;
    }
    if (!*more) break;
    const double score = model.Score(input->text());
    out << std::to_string(line) << "," << csv::QuoteField(input->key()) << ","
        << numtext::FormatShortest(score);
    if (probability) out << "," << numtext::FormatShortest(*model.Probability(score));
    out << "\n";
  }
  return out.Finish(kExitOk);
}

}  // namespace result_classifier
