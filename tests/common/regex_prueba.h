// regex_prueba.h -- regular-expression matchers that mean the same on every
// platform (std::regex, ECMAScript syntax): GoogleTest's own are POSIX
// extended expressions on Linux and a small subset without brackets or
// counts on Windows.
#ifndef KOR_TESTS_COMMON_REGEX_PRUEBA_H
#define KOR_TESTS_COMMON_REGEX_PRUEBA_H

#include <regex>
#include <string>

#include <gmock/gmock.h>

namespace prueba {

// The whole text matches `patron`.
MATCHER_P(CoincideRegex, patron, std::string("matches regular expression \"") + patron + "\"") {
  return std::regex_match(std::string(arg), std::regex(patron));
}

// Some part of the text matches `patron`.
MATCHER_P(ContieneRegex, patron, std::string("contains regular expression \"") + patron + "\"") {
  return std::regex_search(std::string(arg), std::regex(patron));
}

}  // namespace prueba

#endif  // KOR_TESTS_COMMON_REGEX_PRUEBA_H
