// The uncertainty of the traced activity: the law of propagation of
// uncertainty with the sensitivities of the whole chain by central
// differences, and a Monte Carlo propagation that draws every input and
// runs the whole chain per draw.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "tracing/tracing.hpp"

namespace zeplix::tracing {

namespace {

// The Cholesky factor L (C = L L') of a covariance, rows of zeros where it
// is not positive.
std::vector<std::vector<double>> cholesky(const std::vector<std::vector<double>>& C) {
  const std::size_t n = C.size();
  std::vector<std::vector<double>> L(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      double s = C[i][j];
      for (std::size_t k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
      if (i == j)
        L[i][i] = s > 0 ? std::sqrt(s) : 0.0;
      else
        L[i][j] = L[j][j] > 0 ? s / L[j][j] : 0.0;
    }
  return L;
}

// The seed of draw i of a Monte Carlo of seed `seed` (SplitMix64): every
// draw has its own stream, so that the draws do not depend on how they are
// shared among threads.
std::uint64_t draw_seed(std::uint64_t seed, std::uint64_t i) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (i + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

Analysis analyse(const Setup& s, int draws, std::uint64_t seed, int threads) {
  Analysis a;
  const std::vector<Quantity> q = quantities(s);
  std::vector<double> v0;
  for (const Quantity& x : q) v0.push_back(x.value);
  a.nominal = evaluate(s, v0);
  if (a.nominal.failed()) return a;
  FitWeights weights;
  for (const TracerPoint& p : a.nominal.tracer) weights.push_back(p.y_uncertainty);

  // The sensitivities, one quantity at a time, by a central difference of a
  // tenth of its uncertainty (a one-sided one where a side leaves the
  // chain's domain).
  std::map<std::string, double> groups;
  std::vector<std::string> order;
  double u2 = 0.0;
  for (std::size_t k = 0; k < q.size(); ++k) {
    SensitivityRow r{q[k].name, q[k].group, q[k].unit, q[k].value, q[k].uncertainty, 0.0, 0.0};
    if (q[k].uncertainty > 0) {
      const double h = 0.1 * q[k].uncertainty;
      std::vector<double> up = v0, down = v0;
      up[k] += h;
      down[k] -= h;
      const Evaluation eu = evaluate(s, up, weights), ed = evaluate(s, down, weights);
      if (!eu.failed() && !ed.failed())
        r.sensitivity = (eu.activity - ed.activity) / (2 * h);
      else if (!eu.failed())
        r.sensitivity = (eu.activity - a.nominal.activity) / h;
      else if (!ed.failed())
        r.sensitivity = (a.nominal.activity - ed.activity) / h;
      else
        a.nominal.warnings.push_back({"budget_step_failed",
                                      "the chain cannot be evaluated at " + q[k].name + " +- a tenth of its uncertainty",
                                      true});
      r.contribution = (r.sensitivity * q[k].uncertainty) * (r.sensitivity * q[k].uncertainty);
    }
    if (!groups.count(r.group)) order.push_back(r.group);
    groups[r.group] += r.contribution;
    u2 += r.contribution;
    a.rows.push_back(r);
  }

  // The scatter of the fit that the statistics do not explain.
  const Fit& f = a.nominal.fit;
  const double excess = f.dof > 0 && f.chi2 > f.dof ? f.chi2 / f.dof - 1.0 : 0.0;
  std::vector<double> g(f.coefficients.size(), 0.0);
  if (excess > 0) {
    for (std::size_t k = 0; k < g.size(); ++k) {
      const double h = 0.1 * std::sqrt(f.covariance[k][k]);
      std::vector<double> up(g.size(), 0.0), down(g.size(), 0.0);
      up[k] = h;
      down[k] = -h;
      g[k] = (evaluate(s, v0, weights, &up).activity - evaluate(s, v0, weights, &down).activity) / (2 * h);
    }
    for (std::size_t i = 0; i < g.size(); ++i)
      for (std::size_t j = 0; j < g.size(); ++j) a.fit_scatter += g[i] * f.covariance[i][j] * g[j];
    a.fit_scatter *= excess;
    order.push_back("fit scatter");
    groups["fit scatter"] = a.fit_scatter;
    u2 += a.fit_scatter;
  }
  for (const std::string& name : order) a.lines.push_back({name, groups[name]});
  a.u_c = std::sqrt(u2);
  a.U = a.k * a.u_c;
  if (draws <= 0 || a.nominal.failed()) return a;

  // The Monte Carlo.
  const auto L = cholesky(f.covariance);
  std::vector<double> results(static_cast<std::size_t>(draws), std::nan(""));
  const auto run = [&](int first, int step) {
    for (int i = first; i < draws; i += step) {
      std::mt19937_64 rng(draw_seed(seed, static_cast<std::uint64_t>(i)));
      std::normal_distribution<double> normal(0.0, 1.0);
      std::vector<double> v = v0;
      for (std::size_t k = 0; k < q.size(); ++k) v[k] += q[k].uncertainty * normal(rng);
      std::vector<double> off(f.coefficients.size(), 0.0);
      if (excess > 0) {
        std::vector<double> z(off.size());
        for (double& x : z) x = normal(rng);
        for (std::size_t r = 0; r < off.size(); ++r)
          for (std::size_t c = 0; c <= r; ++c) off[r] += std::sqrt(excess) * L[r][c] * z[c];
      }
      const Evaluation e = evaluate(s, v, weights, excess > 0 ? &off : nullptr);
      if (!e.failed()) results[static_cast<std::size_t>(i)] = e.activity;
    }
  };
  int n = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  n = std::min(n, draws);
  std::vector<std::thread> pool;
  for (int t = 1; t < n; ++t) pool.emplace_back(run, t, n);
  run(0, n);
  for (std::thread& t : pool) t.join();

  MonteCarlo mc;
  mc.draws = draws;
  mc.seed = seed;
  std::vector<double> ok;
  for (const double r : results)
    if (std::isfinite(r)) ok.push_back(r);
  mc.failed_draws = draws - static_cast<int>(ok.size());
  if (!ok.empty()) {
    double sum = 0.0;
    for (const double r : ok) sum += r;
    mc.mean = sum / static_cast<double>(ok.size());
    double ss = 0.0;
    for (const double r : ok) ss += (r - mc.mean) * (r - mc.mean);
    mc.standard_deviation = ok.size() > 1 ? std::sqrt(ss / static_cast<double>(ok.size() - 1)) : 0.0;
    std::sort(ok.begin(), ok.end());
    const auto at = [&](double p) {
      const std::size_t idx = static_cast<std::size_t>(std::floor(p * static_cast<double>(ok.size() - 1) + 0.5));
      return ok[std::min(idx, ok.size() - 1)];
    };
    mc.low = at(0.025);
    mc.high = at(0.975);
  }
  if (mc.failed_draws > 0)
    a.nominal.warnings.push_back({"monte_carlo_failed_draws",
                                  std::to_string(mc.failed_draws) + " of " + std::to_string(draws) +
                                      " Monte Carlo draws could not be evaluated (a net rate not above zero, an "
                                      "efficiency beyond the model's reach) and are left out",
                                  false});
  a.monte_carlo = mc;
  return a;
}

}  // namespace zeplix::tracing
