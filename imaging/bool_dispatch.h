// Turns flags that are fixed for a whole job into template arguments, so that
// a kernel's tests of them leave the pixel loop:
//   WithFlags([&](auto keyIn, auto smooth) { Band<keyIn, smooth>(job); },
//             engine->hasKeyIn != 0, engine->smoothShadow != 0);
// calls the lambda with std::true_type or std::false_type for each flag.
#pragma once
#include <type_traits>
#include <utility>

namespace flags_detail {

template <class Fn, bool... kChosen>
inline void Choose(Fn& fn, std::integer_sequence<bool, kChosen...>) {
    fn(std::bool_constant<kChosen>()...);
}

template <class Fn, bool... kChosen, class... Rest>
inline void Choose(Fn& fn, std::integer_sequence<bool, kChosen...>, bool first, Rest... rest) {
    if (first)
        Choose(fn, std::integer_sequence<bool, kChosen..., true>(), rest...);
    else
        Choose(fn, std::integer_sequence<bool, kChosen..., false>(), rest...);
}

}  // namespace flags_detail

template <class Fn, class... Flags>
inline void WithFlags(Fn&& fn, Flags... flags) {
    flags_detail::Choose(fn, std::integer_sequence<bool>(), bool(flags)...);
}
