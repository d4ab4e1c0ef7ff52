// A command line for the tests of the option grammars: "zomek" and the given words, as a
// writable argument vector (the pre-check may rewrite it in place).
#pragma once

#include <string>
#include <vector>

struct Argv {
  explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
    words.insert(words.begin(), "zomek");
    for (std::string& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> words;
  std::vector<char*> pointers;
};
