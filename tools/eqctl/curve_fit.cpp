#include "curve_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "filter_tables.h"
#include "levels.h"
#include "rate_sets.h"
#include "response.h"

namespace eq_response {
namespace {

constexpr double kLowestHz = 20;
constexpr double kHighestHz = 20000;
constexpr double kHighestFractionOfRate = 0.475;
constexpr int kPointsPerOctave = 24;
constexpr std::size_t kBands = EQ_BAND_COUNT;
constexpr std::size_t kUnknowns = kFitUnknowns;
constexpr std::size_t kPreamp = kBands;
constexpr double kQ27One = 134217728.0;
// Bounds on both stages, so that the fit ends whatever the target: each
// kept step lowers the error, but an error that is not a number never does.
constexpr int kMostContinuousSteps = 500;
constexpr int kMostWholeSteps = 1000;

// The restraints FitLevels solves under, weakest first (see kPricePerSize).
constexpr double kRestraints[] = {1e-5, 3e-5, 1e-4, 3e-4, 1e-3, 3e-3};
// The price of the level measure in the choice among candidates: a mean
// squared error in dB^2 for a measure of 1. Where bands overlap, levels 20 dB
// apart that follow a shelf a tenth of a decibel better cost more than they
// buy; a band that a peak asks for, shrunk by a decibel, buys less than it
// costs.
constexpr double kPricePerSize = 1.5e-4;
// What the choice may give up for smaller levels: 0.1 dB of RMS error.
constexpr double kNearEnoughRmsDb = 0.1;
// A neighbour difference's weight, from how much the two bands overlap:
// about 1 for bands an octave apart, up to this for bands that coincide.
constexpr double kLargestNeighbourWeight = 100;

using Levels = RealLevels;

// Each band section's transfer function on the grid, from the engine's own
// coefficient words: Alpha (1 - z^-2) / (1 - Gamma z^-1 + Beta z^-2).
std::vector<std::complex<double>> SectionResponses(std::int32_t rateIndex,
                                                   const std::vector<double>& gridHz) {
  const double rateHz = eq_tools::kRateSets[rateIndex].RateHz;
  std::vector<std::complex<double>> responses;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    const EQ_BandSection& entry = BandCoefficientSets[rateIndex][band];
    const double alpha = entry.Alpha / kQ27One, beta = entry.Beta / kQ27One,
                 gamma = entry.Gamma / kQ27One;
    for (const double hz : gridHz) {
      const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rateHz);
      const std::complex<double> z2 = z1 * z1;
      responses.push_back(alpha * (1.0 - z2) / (1.0 - gamma * z1 + beta * z2));
    }
  }
  return responses;  // band-major: band b's point i at b * grid size + i
}

// The weight of each neighbour difference in the level measure: 1 / (1 - r)
// scaled to about 1 an octave apart, where r is how alike the two bands'
// magnitude responses are on the grid (1: the same band). Two bands that
// overlap much can follow a target with levels far apart and of opposite
// sign about as well as with levels alike: that is what the measure weighs.
using NeighbourWeights = std::array<double, kBands - 1>;
NeighbourWeights WeightsOfNeighbours(std::int32_t rateIndex) {
  const std::vector<double> gridHz = FitGridHz(rateIndex);
  const std::vector<std::complex<double>> sections = SectionResponses(rateIndex, gridHz);
  const std::size_t points = gridHz.size();
  NeighbourWeights weights{};
  for (std::size_t band = 0; band + 1 < kBands; ++band) {
    double both = 0, low = 0, high = 0;
    for (std::size_t i = 0; i < points; ++i) {
      const double a = std::abs(sections[band * points + i]);
      const double b = std::abs(sections[(band + 1) * points + i]);
      both += a * b, low += a * a, high += b * b;
    }
    const double alike = both / std::sqrt(low * high);
    // 0.75 is about how alike two bands an octave apart are.
    weights[band] = std::min(kLargestNeighbourWeight, 0.25 / std::max(1 - alike, 1e-9));
  }
  return weights;
}

// The level measure (LevelSize) of real or whole levels.
template <class Levels>
double SizeOf(const Levels& levels, const NeighbourWeights& weights) {
  double size = 0;
  for (std::size_t band = 0; band < kBands; ++band) {
    const double level = levels[band];
    size += level * level;
    if (band + 1 < kBands) {
      const double difference = level - static_cast<double>(levels[band + 1]);
      size += weights[band] * difference * difference;
    }
  }
  return size;
}

// The continuous problem: the engine's response with real-valued levels
// (10^(L/20) in place of the table's rounding of it), its residuals against
// the target and their derivatives by each level; with a restraint, its
// cost is added to the squared error.
class ContinuousModel {
 public:
  ContinuousModel(std::int32_t rateIndex, const std::vector<double>& gridHz,
                  const std::vector<double>& targetDb, double restraint)
      : sections_(SectionResponses(rateIndex, gridHz)),
        targetDb_(targetDb),
        neighbours_(WeightsOfNeighbours(rateIndex)),
        weight_(restraint * static_cast<double>(targetDb.size())) {}

  std::size_t Points() const { return targetDb_.size(); }
  double Weight() const { return weight_; }
  const NeighbourWeights& Neighbours() const { return neighbours_; }

  // Squared residuals plus the restraint's cost; `residuals` and `slopes`
  // (point-major, kUnknowns each) are filled when given.
  double Cost(const Levels& levels, std::vector<double>* residuals = nullptr,
              std::vector<double>* slopes = nullptr) const {
    const std::size_t points = Points();
    double gains[EQ_BAND_COUNT];
    for (std::size_t band = 0; band < kBands; ++band)
      gains[band] = std::pow(10.0, levels[band] / 20);
    const double outputDb = levels[kPreamp] + 20 * std::log10(0.5);
    double cost = weight_ > 0 ? weight_ * SizeOf(levels, neighbours_) : 0;
    for (std::size_t i = 0; i < points; ++i) {
      std::complex<double> response = 1.0;
      for (std::size_t band = 0; band < kBands; ++band) {
        response += (gains[band] - 1) * sections_[band * points + i];
      }
      // A response cancelled to nothing would have no logarithm.
      const double power = std::max(std::norm(response), 1e-12);
      const double residual = 10 * std::log10(power) + outputDb - targetDb_[i];
      cost += residual * residual;
      if (residuals != nullptr) (*residuals)[i] = residual;
      if (slopes != nullptr) {
        for (std::size_t band = 0; band < kBands; ++band) {
          // d(20 log10 |H|)/dL = Re(conj(H) S) G / |H|^2
          (*slopes)[i * kUnknowns + band] =
              std::real(std::conj(response) * sections_[band * points + i]) * gains[band] / power;
        }
        (*slopes)[i * kUnknowns + kPreamp] = 1;
      }
    }
    return cost;
  }

 private:
  std::vector<std::complex<double>> sections_;
  const std::vector<double>& targetDb_;
  NeighbourWeights neighbours_;
  double weight_;
};

// Solves the square system a x = b (kUnknowns wide) by elimination with
// partial pivoting; false when it is singular.
bool Solve(std::array<std::array<double, kUnknowns + 1>, kUnknowns> a, Levels* x) {
  for (std::size_t column = 0; column < kUnknowns; ++column) {
    std::size_t pivot = column;
    for (std::size_t row = column + 1; row < kUnknowns; ++row) {
      if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) pivot = row;
    }
    if (std::fabs(a[pivot][column]) < 1e-300) return false;
    std::swap(a[pivot], a[column]);
    for (std::size_t row = column + 1; row < kUnknowns; ++row) {
      const double factor = a[row][column] / a[column][column];
      for (std::size_t k = column; k <= kUnknowns; ++k) a[row][k] -= factor * a[column][k];
    }
  }
  for (std::size_t row = kUnknowns; row-- > 0;) {
    double sum = a[row][kUnknowns];
    for (std::size_t k = row + 1; k < kUnknowns; ++k) sum -= a[row][k] * (*x)[k];
    (*x)[row] = sum / a[row][row];
  }
  return true;
}

// Within the level range; a level that is not a number (from a target that
// is not one) becomes 0.
Levels Limited(Levels levels) {
  for (double& level : levels) {
    level = std::isnan(level)
                ? 0
                : std::clamp(level, double{eq_tools::kMinLevelDb}, double{eq_tools::kMaxLevelDb});
  }
  return levels;
}

// Levenberg-Marquardt within the level range: each step solves the damped
// normal equations, is cut back to the range, and is kept only when it
// lowers the error (then the damping eases; else it grows and the step is
// tried again, shorter).
Levels SolveContinuous(const ContinuousModel& model, Levels levels) {
  const double weight = model.Weight();
  const NeighbourWeights& neighbours = model.Neighbours();
  const std::size_t points = model.Points();
  std::vector<double> residuals(points), slopes(points * kUnknowns);
  double cost = model.Cost(levels, &residuals, &slopes);
  double damping = 1e-3;
  for (int iteration = 0; iteration < kMostContinuousSteps && damping < 1e12; ++iteration) {
    std::array<std::array<double, kUnknowns + 1>, kUnknowns> system{};
    for (std::size_t i = 0; i < points; ++i) {
      const double* row = &slopes[i * kUnknowns];
      for (std::size_t j = 0; j < kUnknowns; ++j) {
        for (std::size_t k = 0; k < kUnknowns; ++k) system[j][k] += row[j] * row[k];
        system[j][kUnknowns] -= row[j] * residuals[i];
      }
    }
    // The restraint's part: its cost is weight * L'ML, with M the identity
    // plus, for each pair of neighbours, their weight times (e_b - e_b+1)^2.
    for (std::size_t band = 0; band < kBands && weight > 0; ++band) {
      system[band][band] += weight;
      system[band][kUnknowns] -= weight * levels[band];
      if (band + 1 == kBands) continue;
      const double pair = weight * neighbours[band];
      const double difference = levels[band] - levels[band + 1];
      system[band][band] += pair, system[band + 1][band + 1] += pair;
      system[band][band + 1] -= pair, system[band + 1][band] -= pair;
      system[band][kUnknowns] -= pair * difference;
      system[band + 1][kUnknowns] += pair * difference;
    }
    for (std::size_t j = 0; j < kUnknowns; ++j) system[j][j] += damping * (system[j][j] + 1e-9);
    Levels step{};
    if (!Solve(system, &step)) {
      damping *= 4;
      continue;
    }
    Levels trial = levels;
    for (std::size_t j = 0; j < kUnknowns; ++j) trial[j] += step[j];
    trial = Limited(trial);
    const double trialCost = model.Cost(trial);
    if (trialCost < cost) {
      const bool settled = cost - trialCost <= 1e-13 * (1 + cost);
      levels = trial;
      cost = model.Cost(levels, &residuals, &slopes);
      damping = std::max(damping / 3, 1e-12);
      if (settled) break;
    } else {
      damping *= 4;
    }
  }
  return levels;
}

// The real response of whole levels, from the engine's tables.
std::vector<double> RealResponse(const WholeLevels& levels, std::int32_t rateIndex,
                                 const std::vector<double>& gridHz) {
  EQ_Settings settings{};
  settings.Enabled = 1;
  settings.PreampDb = levels[kPreamp];
  for (std::size_t band = 0; band < kBands; ++band) settings.BandDb[band] = levels[band];
  const EngineResponse response(settings, rateIndex);
  const double rateHz = eq_tools::kRateSets[rateIndex].RateHz;
  std::vector<double> db;
  for (const double hz : gridHz) db.push_back(response.GainDb(hz / rateHz));
  return db;
}

double SquaredError(const std::vector<double>& resultDb, const std::vector<double>& targetDb) {
  double sum = 0;
  for (std::size_t i = 0; i < resultDb.size(); ++i) {
    sum += (resultDb[i] - targetDb[i]) * (resultDb[i] - targetDb[i]);
  }
  return sum;
}

WholeLevels Rounded(const Levels& levels) {
  const Levels limited = Limited(levels);
  WholeLevels whole{};
  for (std::size_t j = 0; j < kUnknowns; ++j) {
    whole[j] = static_cast<std::int32_t>(std::lround(limited[j]));
  }
  return whole;
}

}  // namespace

double UpperLimitHz(std::int32_t rateIndex) {
  return std::min(kHighestHz, kHighestFractionOfRate * eq_tools::kRateSets[rateIndex].RateHz);
}

std::vector<double> FitGridHz(std::int32_t rateIndex) {
  const double highestHz = UpperLimitHz(rateIndex);
  const int steps =
      static_cast<int>(std::ceil(kPointsPerOctave * std::log2(highestHz / kLowestHz)));
  std::vector<double> grid;
  for (int i = 0; i <= steps; ++i) {
    grid.push_back(kLowestHz * std::pow(highestHz / kLowestHz, static_cast<double>(i) / steps));
  }
  return grid;
}

double TargetMedianDb(const std::function<double(double hz)>& targetDb, std::int32_t rateIndex) {
  std::vector<double> levelsDb;
  for (const double hz : FitGridHz(rateIndex)) levelsDb.push_back(targetDb(hz));
  const auto middle = levelsDb.begin() + static_cast<std::ptrdiff_t>(levelsDb.size() / 2);
  std::nth_element(levelsDb.begin(), middle, levelsDb.end());
  return *middle;
}

double LevelSize(const WholeLevels& levels, std::int32_t rateIndex) {
  return SizeOf(levels, WeightsOfNeighbours(rateIndex));
}

RealLevels SolveContinuousLevels(const std::vector<double>& targetDb, std::int32_t rateIndex,
                                 double restraint) {
  const std::vector<double> gridHz = FitGridHz(rateIndex);
  const ContinuousModel model(rateIndex, gridHz, targetDb, restraint);
  // From flat bands, with the preamp that meets the target's mean level.
  Levels start{};
  double meanDb = 0;
  for (const double db : targetDb) meanDb += db / static_cast<double>(targetDb.size());
  start[kPreamp] = meanDb - 20 * std::log10(0.5);
  return SolveContinuous(model, Limited(start));
}

WholeLevels SearchWholeLevels(WholeLevels start, const std::vector<double>& targetDb,
                              std::int32_t rateIndex, double restraint) {
  const std::vector<double> gridHz = FitGridHz(rateIndex);
  const NeighbourWeights neighbours = WeightsOfNeighbours(rateIndex);
  const double weight = restraint * static_cast<double>(targetDb.size());
  const auto cost = [&](const WholeLevels& levels) {
    const double error = SquaredError(RealResponse(levels, rateIndex, gridHz), targetDb);
    return weight > 0 ? error + weight * SizeOf(levels, neighbours) : error;
  };
  WholeLevels whole = start;
  for (std::int32_t& level : whole) {
    level = std::clamp(level, eq_tools::kMinLevelDb, eq_tools::kMaxLevelDb);
  }
  double error = cost(whole);
  // Written so that an error that is not a number ends the search.
  for (int stepCount = 0; stepCount < kMostWholeSteps; ++stepCount) {
    WholeLevels best = whole;
    double bestError = error;
    for (std::size_t j = 0; j < kUnknowns; ++j) {
      for (const int step : {-1, +1}) {
        WholeLevels trial = whole;
        trial[j] += step;
        if (trial[j] < eq_tools::kMinLevelDb || trial[j] > eq_tools::kMaxLevelDb) continue;
        const double trialError = cost(trial);
        if (trialError < bestError) {
          best = trial;
          bestError = trialError;
        }
      }
    }
    if (!(bestError < error)) break;
    whole = best;
    error = bestError;
  }
  return whole;
}

LevelFit FitLevels(const std::function<double(double hz)>& targetDb, std::int32_t rateIndex) {
  LevelFit fit;
  fit.GridHz = FitGridHz(rateIndex);
  for (const double hz : fit.GridHz) fit.TargetDb.push_back(targetDb(hz));
  const std::vector<double>& target = fit.TargetDb;

  // Flat bands with the best preamp first: nothing chosen is worse than them.
  std::vector<WholeLevels> candidates;
  WholeLevels flat{};
  double flatError = HUGE_VAL;
  for (std::int32_t preamp = eq_tools::kMinLevelDb; preamp <= eq_tools::kMaxLevelDb; ++preamp) {
    WholeLevels trial{};
    trial[kPreamp] = preamp;
    const double error = SquaredError(RealResponse(trial, rateIndex, fit.GridHz), target);
    if (error < flatError) flat = trial, flatError = error;
  }
  candidates.push_back(flat);
  // The unrestrained fit, then fits under ever stronger restraint; the
  // weakest one also improved further without it.
  candidates.push_back(SearchWholeLevels(Rounded(SolveContinuousLevels(target, rateIndex, 0)),
                                         target, rateIndex, 0));
  for (const double restraint : kRestraints) {
    candidates.push_back(
        SearchWholeLevels(Rounded(SolveContinuousLevels(target, rateIndex, restraint)), target,
                          rateIndex, restraint));
    if (restraint == kRestraints[0]) {
      candidates.push_back(SearchWholeLevels(candidates.back(), target, rateIndex, 0));
    }
  }

  // Among those within 0.1 dB RMS of the best, the one whose error and level
  // measure at its price cost least. Flat bands cost their error alone, so
  // nothing worse than them is taken.
  const double points = static_cast<double>(fit.GridHz.size());
  const NeighbourWeights neighbours = WeightsOfNeighbours(rateIndex);
  std::vector<double> errors;
  for (const WholeLevels& candidate : candidates) {
    errors.push_back(SquaredError(RealResponse(candidate, rateIndex, fit.GridHz), target));
  }
  const double bestError = *std::min_element(errors.begin(), errors.end());
  const double nearEnough = std::pow(std::sqrt(bestError / points) + kNearEnoughRmsDb, 2) * points;
  const auto price = [&](std::size_t i) {
    return errors[i] / points + kPricePerSize * SizeOf(candidates[i], neighbours);
  };
  std::size_t chosen = 0;  // flat, also when no error is a number
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (errors[i] <= nearEnough && (!(errors[chosen] <= nearEnough) || price(i) < price(chosen))) {
      chosen = i;
    }
  }
  const WholeLevels& whole = candidates[chosen];

  fit.PreampDb = whole[kPreamp];
  for (std::size_t band = 0; band < kBands; ++band) fit.BandDb[band] = whole[band];
  fit.ResultDb = RealResponse(whole, rateIndex, fit.GridHz);
  fit.RmsErrorDb = std::sqrt(errors[chosen] / points);
  fit.MaxErrorHz = fit.GridHz.front();
  for (std::size_t i = 0; i < fit.GridHz.size(); ++i) {
    const double difference = std::fabs(fit.ResultDb[i] - fit.TargetDb[i]);
    if (difference > fit.MaxErrorDb || std::isnan(difference)) {
      fit.MaxErrorDb = difference;
      fit.MaxErrorHz = fit.GridHz[i];
    }
  }
  return fit;
}

}  // namespace eq_response
