// Fixed-capacity arrays indexed from 1, with the first index varying
// fastest, so that the routines can be written with the indices of the
// physics (bin i, channel J, point IP, source IS, kB slot K).
#pragma once

#include <array>
#include <cstddef>

namespace zeplix {

// A one-dimensional array A(1..N).
template <class T, int N>
struct Vec {
  std::array<T, N> a{};

  constexpr T& operator()(int i) { return a[static_cast<std::size_t>(i - 1)]; }
  constexpr const T& operator()(int i) const { return a[static_cast<std::size_t>(i - 1)]; }
  static constexpr int size() { return N; }
  T* data() { return a.data(); }
  const T* data() const { return a.data(); }
};

// A two-dimensional array A(1..N1, 1..N2); A(i, j) and A(i + 1, j) are
// adjacent in memory.
template <class T, int N1, int N2>
struct Mat {
  std::array<T, static_cast<std::size_t>(N1) * N2> a{};

  constexpr T& operator()(int i, int j) {
    return a[static_cast<std::size_t>((i - 1) + N1 * (j - 1))];
  }
  constexpr const T& operator()(int i, int j) const {
    return a[static_cast<std::size_t>((i - 1) + N1 * (j - 1))];
  }
};

// A three-dimensional array A(1..N1, 1..N2, 1..N3), first index fastest.
template <class T, int N1, int N2, int N3>
struct Arr3 {
  std::array<T, static_cast<std::size_t>(N1) * N2 * N3> a{};

  constexpr T& operator()(int i, int j, int k) {
    return a[static_cast<std::size_t>((i - 1) + N1 * ((j - 1) + N2 * (k - 1)))];
  }
  constexpr const T& operator()(int i, int j, int k) const {
    return a[static_cast<std::size_t>((i - 1) + N1 * ((j - 1) + N2 * (k - 1)))];
  }
};

}  // namespace zeplix
