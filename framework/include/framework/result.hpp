// Errors as values: what went wrong, as a text, and the result type that carries it up the call chain.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace framework {

// What went wrong, worded for whoever sees it: the page that made a call, or the log.
struct Error {
  std::string text;
};

template <typename T>
using Result = std::expected<T, Error>;

// The failed result: `return fail("no such file");`.
std::unexpected<Error> fail(std::string text);

}  // namespace framework

// Gives the value of a Result, or returns its error from the enclosing function:
// `auto path = TRY(admitted_path(given));`. A GNU statement expression, which GCC and Clang both take.
#define TRY(...)                                                                         \
  __extension__({                                                                        \
    auto try_result_ = (__VA_ARGS__);                                                    \
    if (!try_result_) return std::unexpected(std::move(try_result_).error());            \
    std::move(try_result_).value();                                                      \
  })
