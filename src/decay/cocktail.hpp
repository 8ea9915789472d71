// The elemental composition of the cocktail (the scintillator with the
// sample in it) and what a low-energy photon meets in it: xraylib's cross
// sections (Debian libxrl-dev: photoelectric from Scofield's calculations,
// coherent and incoherent scattering with the form factors and incoherent
// scattering functions of Hubbell et al.), weighted by mass fraction.
#pragma once

#include <string>
#include <vector>

namespace zeplix::decay {

struct CocktailElement {
  int Z = 0;
  double mass_fraction = 0.0;
};

struct Cocktail {
  std::string name;
  std::vector<CocktailElement> elements;  // mass fractions summing to 1

  // Throws Error when an element is not from 1 to 100, a fraction is not
  // in (0, 1] or the fractions do not sum to 1 within 1e-6.
  void check() const;
  // The mean Z/A of the mixture (the electrons per nucleon the stopping
  // power of the library entry uses), from xraylib's atomic weights.
  double z_over_a() const;
};

// The cocktail of the project's examples and peer tables: a
// di-isopropylnaphthalene cocktail with ethoxylated surfactants and a
// little phosphate ester (the emulsifying cocktails of the field), by mass
// H 0.095, C 0.836, N 0.001, O 0.066, P 0.002. Its Z/A is 0.5463, that of
// the library's Ultima Gold entry; the aqueous sample (a few per cent of
// the volume) is not added. What matters for the X-rays is the oxygen and
// the phosphorus, whose photoelectric cross sections at 6 keV are 2.5 and
// 10 times carbon's.
Cocktail default_cocktail();

// Cross sections of the cocktail at E keV, cm^2/g.
struct PhotonCrossSections {
  double photoelectric = 0.0;
  double coherent = 0.0;
  double incoherent = 0.0;
  // The photoelectric-weighted mean K-shell binding energy of the atoms
  // that absorb the photon (those whose K edge lies below E; hydrogen's
  // 13.6 eV counts as none), keV: the energy the absorbing atom's own
  // relaxation gives back after the photoelectron leaves.
  double absorber_binding_keV = 0.0;
};
PhotonCrossSections cross_sections(const Cocktail& cocktail, double E_keV);

}  // namespace zeplix::decay
