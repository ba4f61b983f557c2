#include "evaluation/class_metrics.h"

#include <gtest/gtest.h>

#include <vector>

namespace evaluation {
namespace {

// A tiny confusion matrix worked by hand: truth 0 0 0 1 1 2, predicted
// 0 0 1 1 2 2, and a fourth class the model has but no document shows.
//   class 0: TP 2, row 3, column 2: P 1,   R 2/3, F1 4/5
//   class 1: TP 1, row 2, column 2: P 1/2, R 1/2, F1 1/2
//   class 2: TP 1, row 1, column 2: P 1/2, R 1,   F1 2/3
// accuracy 4/6; macro F1 (4/5 + 1/2 + 2/3) / 3 (class 3 left out);
// weighted F1 (3·4/5 + 2·1/2 + 1·2/3) / 6.
TEST(ClassMetrics, AgreeWithAHandWorkedMatrix) {
  const std::vector<int> truth = {0, 0, 0, 1, 1, 2};
  const std::vector<int> predicted = {0, 0, 1, 1, 2, 2};
  auto f = Classes(truth, predicted, 4);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->confusion,
            (std::vector<std::size_t>{2, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(*f->accuracy, 4.0 / 6);
  const double precision[] = {1, 0.5, 0.5, 0};
  const double recall[] = {2.0 / 3, 0.5, 1, 0};
  const double f1[] = {0.8, 0.5, 2.0 / 3, 0};
  for (int c = 0; c < 4; ++c) {
    EXPECT_DOUBLE_EQ(f->precision[c], precision[c]) << c;
    EXPECT_DOUBLE_EQ(f->recall[c], recall[c]) << c;
    EXPECT_DOUBLE_EQ(f->f1[c], f1[c]) << c;
  }
  EXPECT_EQ(f->support, (std::vector<std::size_t>{3, 2, 1, 0}));
  EXPECT_DOUBLE_EQ(*f->macroF1, (0.8 + 0.5 + 2.0 / 3) / 3);
  EXPECT_DOUBLE_EQ(*f->weightedF1, (3 * 0.8 + 2 * 0.5 + 2.0 / 3) / 6);

  EXPECT_FALSE(Classes(truth, std::vector<int>{0, 1}, 4));
  EXPECT_FALSE(Classes(truth, std::vector<int>{0, 0, 1, 1, 2, 4}, 4));
  auto none = Classes({}, {}, 3);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->accuracy);
}

// The highest score wins, the first class on a tie.
TEST(ClassMetrics, PredictedClassesTakeTheHighestScoreFirstOnATie) {
  const std::vector<double> scores = {0.1, 0.7, 0.2, 0.5, 0.5, -1, -3, -2, -2.5};
  EXPECT_EQ(PredictedClasses(scores, 3), (std::vector<int>{1, 0, 1}));
}

// By values: true values the model lacks become classes of their own after
// the model's, counted as unknown; the baseline predicts the majority class.
TEST(ClassMetrics, ValuesMapToTheModelsClassesAndTheUnknownOnes) {
  const std::vector<double> classes = {1, 5, 9};
  const std::vector<double> truth = {5, 5, 7, 1, 9};
  const std::vector<double> predicted = {5, 1, 9, 1, 9};
  auto f = ClassesOfValues(classes, truth, predicted, 5);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->values, (std::vector<double>{1, 5, 9, 7}));
  EXPECT_EQ(f->modelClasses, 3u);
  EXPECT_EQ(f->unknown, 1u);
  EXPECT_DOUBLE_EQ(*f->model.accuracy, 3.0 / 5);
  EXPECT_DOUBLE_EQ(*f->baseline.accuracy, 2.0 / 5);
  EXPECT_EQ(f->model.support[3], 1u);
  EXPECT_EQ(f->model.recall[3], 0);
  EXPECT_FALSE(ClassesOfValues(classes, truth, std::vector<double>{5, 1, 9, 1, 7}, 5));
  EXPECT_FALSE(ClassesOfValues(classes, truth, predicted, 4));
}

}  // namespace
}  // namespace evaluation
