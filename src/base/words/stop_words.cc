/*
 * Builds the shared word tokeniser from the built-in stop-word list.
 */
#include "base/words/stop_words.h"

namespace words {

lsi::WordTokeniser MakeWordTokeniser() { return lsi::WordTokeniser::Build(StopWordList); }

}  // namespace words
