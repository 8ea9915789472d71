// The cocktail's composition and its photon cross sections (cocktail.hpp).

#include "decay/cocktail.hpp"

#include <xraylib.h>

#include <cmath>

#include "support/error.hpp"

namespace zeplix::decay {
namespace {

// A cross section of xraylib, 0 where it reports none (an energy outside
// its tables is not reached: photons of 0.1 to 1000 keV are asked for).
template <class F>
double xrl_value(F&& f) {
  // The error object belongs to the caller once xraylib sets it, so it is freed before the 0 is
  // returned.
  xrl_error* error = nullptr;
  double v = f(&error);
  if (error) {
    xrl_error_free(error);
    return 0.0;
  }
  return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

}  // namespace

void Cocktail::check() const {
  if (elements.empty()) throw Error("the cocktail " + name + " has no elements");
  double sum = 0.0;
  for (const CocktailElement& e : elements) {
    if (e.Z < 1 || e.Z > 100)
      throw Error("the cocktail " + name + " has an element of Z = " + std::to_string(e.Z) + " (1 to 100 are known)");
    // The negated test also catches a NaN fraction. Zero is refused as well, so an absent element
    // has to be left out of the list.
    if (!(e.mass_fraction > 0.0 && e.mass_fraction <= 1.0))
      throw Error("the cocktail " + name + " gives Z = " + std::to_string(e.Z) +
                  " a mass fraction outside (0, 1]");
    sum += e.mass_fraction;
  }
  // The tolerance absorbs the rounding of decimal fractions; a NaN sum fails the test too.
  if (!(std::abs(sum - 1.0) <= 1e-6))
    throw Error("the mass fractions of the cocktail " + name + " sum to " + std::to_string(sum) + ", not 1");
}

double Cocktail::z_over_a() const {
  double sum = 0.0;
  for (const CocktailElement& e : elements)
    sum += e.mass_fraction * e.Z / xrl_value([&](xrl_error** err) { return AtomicWeight(e.Z, err); });
  return sum;
}

Cocktail default_cocktail() {
  return {"di-isopropylnaphthalene emulsifying cocktail",
          {{1, 0.095}, {6, 0.836}, {7, 0.001}, {8, 0.066}, {15, 0.002}}};
}

// Each cross section of the mixture is the sum of its elements' values per unit mass, weighted by
// their mass fractions; E is in keV.
PhotonCrossSections cross_sections(const Cocktail& cocktail, double E) {
  PhotonCrossSections x;
  double weighted_binding = 0.0;
  for (const CocktailElement& e : cocktail.elements) {
    const double photo = e.mass_fraction * xrl_value([&](xrl_error** err) { return CS_Photo(e.Z, E, err); });
    x.photoelectric += photo;
    x.coherent += e.mass_fraction * xrl_value([&](xrl_error** err) { return CS_Rayl(e.Z, E, err); });
    x.incoherent += e.mass_fraction * xrl_value([&](xrl_error** err) { return CS_Compt(e.Z, E, err); });
    // Hydrogen's binding is left out, but its photoelectric part stays in the total that divides
    // the sum below, so it counts as an absorber of zero binding.
    if (e.Z > 1) {
      const double edge = xrl_value([&](xrl_error** err) { return EdgeEnergy(e.Z, K_SHELL, err); });
      // A photon below the K edge cannot eject a K electron, so such an element adds no binding
      // energy: at 1 keV carbon (edge near 0.28 keV) contributes, phosphorus (near 2.1 keV) does
      // not.
      if (edge < E) weighted_binding += photo * edge;
    }
  }
  if (x.photoelectric > 0.0) x.absorber_binding_keV = weighted_binding / x.photoelectric;
  return x;
}

}  // namespace zeplix::decay
