/*
 * Writes a FoldingModel and its provenance to the bytes of one model file, and builds both again
 * from such bytes. Encoding passes the header fields, four arrays and the vocabulary text to the
 * container code. Decoding runs in stages, and the first failure ends it with a message: header
 * and counts, stop words, arrays with their value ranges, vocabulary, then the model and its
 * provenance. The order matters, because the counts read first set the size asked of each array
 * that follows.
 */
#include "trainer/scoring/model_file.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/unicode/utf8.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace scoring {
namespace {

// The largest IDF weight: log(documents / (df + 1)) is below log(2^64).
constexpr double kLargestIdf = 64;
// U_k's columns are of unit length, to rounding; an entry this large is
// damage, not rounding.
constexpr double kLargestBasisEntry = 1e100;

constexpr modelfile::Wording kWording = {
    "not a result_classifier model file: ", " lies outside the file", " overlaps the header"};

}  // namespace

std::string EncodeLsiModelFile(const FoldingModel& model, const Provenance& provenance) {
  const int64_t m = model.vocabularySize();
  const int64_t k = model.components();
  std::string vocabulary;
  // Terms go out in index order, each ended by a newline, so a term's place in the text is its
  // index t and matches its IDF weight and its basis row.
  for (int64_t t = 0; t < m; ++t) {
    vocabulary.append(model.vocabulary().Term(t));
    vocabulary += '\n';
  }
  const nlohmann::ordered_json fields = {
      {"terms", m}, {"documents", provenance.documents}, {"components", k}};
  // The entries point at the model's own vectors, so the model must stay alive and unchanged until
  // Encode returns.
  const modelfile::NamedArray arrays[] = {{"idf", &model.idf()},
                                          {"basis", &model.basis()},
                                          {"sigma", &model.singularValues()},
                                          {"theta", &model.parameters()}};
  return modelfile::Encode(fields, provenance, arrays, vocabulary);
}

std::expected<DecodedModel, std::string> DecodeLsiModelFile(
    std::string_view bytes, std::optional<nlohmann::json> peekedHeader) {
  auto reader = modelfile::Reader::Open(bytes, kWording, std::move(peekedHeader));
  if (!reader) return std::unexpected(std::move(reader.error()));
  const nlohmann::json& header = reader->header();
  // Another kind's file may hold arrays of the same names and sizes (a terms
  // model with components does), so its kind is what tells it apart.
  if (const nlohmann::json* kind = modelfile::Reader::Field(header, "kind"); kind != nullptr) {
    return std::unexpected(reader->Refused("its header names the kind " + kind->dump() +
                                           " (the LSI kind names none)"));
  }
  auto m = reader->Count(header, "terms");
  auto k = reader->Count(header, "components");
  auto documents = reader->Count(header, "documents");
  if (!m) return std::unexpected(m.error());
  if (!k) return std::unexpected(k.error());
  if (!documents) return std::unexpected(documents.error());
  if (*documents == 0) return std::unexpected(reader->Refused("it was made from no document"));
  // The file's stop words must match, because the counter and the model built below split text
  // with this program's word recipe and take none from the file.
  if (auto stopWords = reader->CheckStopWords(); !stopWords)
    return std::unexpected(std::move(stopWords.error()));
  auto arrays = reader->Arrays();
  if (!arrays) return std::unexpected(std::move(arrays.error()));
  // This comes before *m * *k is formed: the product is then at most 1024 times the body size, so
  // a forged count cannot make it wrap round.
  if (*m > reader->bodySize() || *k > 1024)
    return std::unexpected(reader->Refused("its sizes are out of range"));
  auto idf = reader->Array(**arrays, "idf", *m);
  if (!idf) return std::unexpected(idf.error());
  // A weight of exactly 0 passes, as a term found in every training text can have it; so does
  // -0.0, which is not below 0.
  if (std::any_of(idf->begin(), idf->end(), [](double w) { return w < 0; }))
    return std::unexpected(reader->Refused("its idf array holds a negative weight"));
  // Weights no training set gives, and a basis far from unit length, would
  // let a text's features overflow, and its score be no number.
  if (std::any_of(idf->begin(), idf->end(), [](double w) { return w > kLargestIdf; }))
    return std::unexpected(reader->Refused("its idf array holds a weight no training set gives"));
  auto basis = reader->Array(**arrays, "basis", *m * *k);
  if (!basis) return std::unexpected(basis.error());
  if (std::any_of(basis->begin(), basis->end(),
                  [](double u) { return std::abs(u) > kLargestBasisEntry; }))
    return std::unexpected(reader->Refused("its basis holds an entry far beyond unit length"));
  auto sigma = reader->Array(**arrays, "sigma", *k);
  if (!sigma) return std::unexpected(sigma.error());
  // θ has one number more than there are components, since θ(0) is the constant term: 2 components
  // need 3 numbers.
  auto theta = reader->Array(**arrays, "theta", *k + 1);
  if (!theta) return std::unexpected(theta.error());

  auto terms = reader->Vocabulary(
      *m, [](std::size_t t, std::string_view term) -> std::expected<void, std::string> {
        if (!unicode::IsUtf8(term))
          return std::unexpected("its vocabulary's term " + std::to_string(t) + " is not UTF-8");
        return {};
      });
  if (!terms) return std::unexpected(std::move(terms.error()));
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  if (auto assigned = counter.AssignVocabulary(*terms); !assigned) {
    // The counter and FromParts know nothing of files, so their messages go through Refused, as
    // the other refusals made here do.
    return std::unexpected(reader->Refused("its vocabulary: " + assigned.error()));
  }
  auto model = FoldingModel::FromParts(std::move(counter), std::move(*idf), std::move(*basis),
                                       std::move(*sigma), std::move(*theta));
  if (!model) return std::unexpected(reader->Refused(model.error()));
  auto provenance = reader->ReadProvenance(*documents);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  return DecodedModel{std::move(*model), std::move(*provenance)};
}

}  // namespace scoring
