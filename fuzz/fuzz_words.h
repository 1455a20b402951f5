// Turns fuzz input into command-line words: NUL bytes separate the words.
#ifndef OMBRIX_FUZZ_FUZZ_WORDS_H_
#define OMBRIX_FUZZ_FUZZ_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> FuzzWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  return words;
}

#endif  // OMBRIX_FUZZ_FUZZ_WORDS_H_
