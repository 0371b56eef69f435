#pragma once

/// Error propagation for functions that return std::expected.
///
/// Each macro is a plain statement (never a GNU statement expression, which
/// g++ miscompiles inside coroutines). On an error the enclosing function
/// returns (or, for the VESKA_CO_ forms, co_returns) std::unexpected holding
/// the error, converted to the enclosing function's error type.
///
///   VESKA_TRY(write_file(path, bytes));
///   VESKA_ASSIGN_OR_RETURN(auto text, read_file(path));
///   VESKA_ASSIGN_OR_RETURN(parsed.count, parse_count(text));

#include <expected>
#include <utility>

#define VESKA_DETAIL_CONCAT_INNER(a, b) a##b
#define VESKA_DETAIL_CONCAT(a, b) VESKA_DETAIL_CONCAT_INNER(a, b)
#define VESKA_DETAIL_TEMP VESKA_DETAIL_CONCAT(veska_try_result_, __LINE__)

#define VESKA_DETAIL_TRY(keyword, tmp, expr)                      \
  do {                                                            \
    auto&& tmp = (expr);                                          \
    if (!tmp.has_value()) {                                       \
      keyword ::std::unexpected(::std::move(tmp).error());        \
    }                                                             \
  } while (false)

#define VESKA_DETAIL_ASSIGN(keyword, tmp, decl, expr)             \
  auto&& tmp = (expr);                                            \
  if (!tmp.has_value()) {                                         \
    keyword ::std::unexpected(::std::move(tmp).error());          \
  }                                                               \
  decl = ::std::move(tmp).value()

/// Evaluates an expression of type std::expected<T, E> and returns its error
/// from the enclosing function when it holds one.
#define VESKA_TRY(expr) VESKA_DETAIL_TRY(return, VESKA_DETAIL_TEMP, expr)

/// Evaluates an expression of type std::expected<T, E>; on success moves the
/// value into `decl` (a declaration or an lvalue), otherwise returns the error.
#define VESKA_ASSIGN_OR_RETURN(decl, expr) VESKA_DETAIL_ASSIGN(return, VESKA_DETAIL_TEMP, decl, expr)

/// VESKA_TRY for coroutines: the error leaves through co_return.
#define VESKA_CO_TRY(expr) VESKA_DETAIL_TRY(co_return, VESKA_DETAIL_TEMP, expr)

/// VESKA_ASSIGN_OR_RETURN for coroutines: the error leaves through co_return.
#define VESKA_CO_ASSIGN_OR_RETURN(decl, expr) VESKA_DETAIL_ASSIGN(co_return, VESKA_DETAIL_TEMP, decl, expr)
