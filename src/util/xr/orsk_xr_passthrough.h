// Pass-through bodies over the entry table, typed from the middleware header: for each entry
// of orsk_xr_entries.def, orsk_xr_pass::<name> takes exactly the middleware function's
// arguments and hands them to the table's entry. An interposer library defines its exports
// with ORSK_XR_DEFINE_PASS_THROUGH (the plain export calls the table) and
// ORSK_XR_DEFINE_STD_ALIAS (<name>std_<bytes> calls the plain export of the same name).
#pragma once

#include <tuple>
#include <type_traits>

#include "util/xr/orsk_xr_entries.h"

template <typename F>
struct OrskXrSignature;
template <typename... A>
struct OrskXrSignature<void (*)(A...)> {
  static constexpr size_t count = sizeof...(A);
  template <size_t I>
  using arg = std::tuple_element_t<I, std::tuple<A...>>;
};

#define ORSK_XR_ARG(name, i) OrskXrSignature<decltype(&::name)>::arg<i> a##i
#define ORSK_XR_PARAMS_3(n) ORSK_XR_ARG(n, 0), ORSK_XR_ARG(n, 1), ORSK_XR_ARG(n, 2)
#define ORSK_XR_PARAMS_4(n) ORSK_XR_PARAMS_3(n), ORSK_XR_ARG(n, 3)
#define ORSK_XR_PARAMS_5(n) ORSK_XR_PARAMS_4(n), ORSK_XR_ARG(n, 4)
#define ORSK_XR_PARAMS_6(n) ORSK_XR_PARAMS_5(n), ORSK_XR_ARG(n, 5)
#define ORSK_XR_PARAMS_7(n) ORSK_XR_PARAMS_6(n), ORSK_XR_ARG(n, 6)
#define ORSK_XR_PARAMS_8(n) ORSK_XR_PARAMS_7(n), ORSK_XR_ARG(n, 7)
#define ORSK_XR_PARAMS_9(n) ORSK_XR_PARAMS_8(n), ORSK_XR_ARG(n, 8)
#define ORSK_XR_PARAMS_10(n) ORSK_XR_PARAMS_9(n), ORSK_XR_ARG(n, 9)
#define ORSK_XR_PARAMS_11(n) ORSK_XR_PARAMS_10(n), ORSK_XR_ARG(n, 10)
#define ORSK_XR_ARGS_3 a0, a1, a2
#define ORSK_XR_ARGS_4 ORSK_XR_ARGS_3, a3
#define ORSK_XR_ARGS_5 ORSK_XR_ARGS_4, a4
#define ORSK_XR_ARGS_6 ORSK_XR_ARGS_5, a5
#define ORSK_XR_ARGS_7 ORSK_XR_ARGS_6, a6
#define ORSK_XR_ARGS_8 ORSK_XR_ARGS_7, a7
#define ORSK_XR_ARGS_9 ORSK_XR_ARGS_8, a8
#define ORSK_XR_ARGS_10 ORSK_XR_ARGS_9, a9
#define ORSK_XR_ARGS_11 ORSK_XR_ARGS_10, a10
// Bytes of arguments in the standard-convention name: 4 per argument.
#define ORSK_XR_BYTES_3 12
#define ORSK_XR_BYTES_4 16
#define ORSK_XR_BYTES_5 20
#define ORSK_XR_BYTES_6 24
#define ORSK_XR_BYTES_7 28
#define ORSK_XR_BYTES_8 32
#define ORSK_XR_BYTES_9 36
#define ORSK_XR_BYTES_10 40
#define ORSK_XR_BYTES_11 44
#define ORSK_XR_PASTE3_(a, b, c) a##b##c
#define ORSK_XR_PASTE3(a, b, c) ORSK_XR_PASTE3_(a, b, c)
#define ORSK_XR_STD_NAME(name, argc) ORSK_XR_PASTE3(name, std_, ORSK_XR_BYTES_##argc)

namespace orsk_xr_pass {
#define ORSK_XR_PASS_BODY(name, argc)                                                                   \
  static_assert(OrskXrSignature<decltype(&::name)>::count == argc, #name " takes " #argc " arguments"); \
  inline void name(ORSK_XR_PARAMS_##argc(name)) { orsk_xr_entries()->name(ORSK_XR_ARGS_##argc); }
#define ORSK_XR_API(order, name, argc, alias) ORSK_XR_PASS_BODY(name, argc)
#define ORSK_XR_SERVICE(order, name, argc) ORSK_XR_PASS_BODY(name, argc)
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
#undef ORSK_XR_PASS_BODY
}  // namespace orsk_xr_pass

// Calls verb with args, whose last two (the completion and reason codes) are made non-null
// as the middleware makes them: an application may give none.
template <typename Verb, typename... A>
void orsk_xr_with_codes(Verb verb, A... args) {
  auto all = std::make_tuple(args...);
  constexpr size_t n = sizeof...(A);
  XRINT32 cc = 0, rc = 0;
  if (!std::get<n - 2>(all)) std::get<n - 2>(all) = &cc;
  if (!std::get<n - 1>(all)) std::get<n - 1>(all) = &rc;
  std::apply(verb, all);
}

// The plain export name, passing through to the table.
#define ORSK_XR_DEFINE_PASS_THROUGH(name, argc) \
  extern "C" void name(ORSK_XR_PARAMS_##argc(name)) { orsk_xr_pass::name(ORSK_XR_ARGS_##argc); }
// The standard-convention alias of an export: calls the plain export of the same name, so
// that both names take the same route.
#define ORSK_XR_DEFINE_STD_ALIAS(name, argc)                                 \
  extern "C" void ORSK_XR_STD_NAME(name, argc)(ORSK_XR_PARAMS_##argc(name)); \
  extern "C" void ORSK_XR_STD_NAME(name, argc)(ORSK_XR_PARAMS_##argc(name)) { ::name(ORSK_XR_ARGS_##argc); }
