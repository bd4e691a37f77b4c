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
constexpr std::size_t kUnknowns = kBands + 1;  // the ten bands, then the preamp
constexpr std::size_t kPreamp = kBands;
constexpr double kQ27One = 134217728.0;
// Bounds on both stages, so that the fit ends whatever the target: each
// kept step lowers the error, but an error that is not a number never does.
constexpr int kMostContinuousSteps = 500;
constexpr int kMostWholeSteps = 1000;

using Levels = std::array<double, kUnknowns>;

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

// The continuous problem: the engine's response with real-valued levels
// (10^(L/20) in place of the table's rounding of it), its residuals against
// the target and their derivatives by each level.
class ContinuousModel {
 public:
  ContinuousModel(std::int32_t rateIndex, const std::vector<double>& gridHz,
                  const std::vector<double>& targetDb)
      : sections_(SectionResponses(rateIndex, gridHz)), targetDb_(targetDb) {}

  std::size_t Points() const { return targetDb_.size(); }

  // Sum of squared residuals; `residuals` and `slopes` (point-major, kUnknowns
  // each) are filled when given.
  double Cost(const Levels& levels, std::vector<double>* residuals = nullptr,
              std::vector<double>* slopes = nullptr) const {
    const std::size_t points = Points();
    double gains[EQ_BAND_COUNT];
    for (std::size_t band = 0; band < kBands; ++band)
      gains[band] = std::pow(10.0, levels[band] / 20);
    const double outputDb = levels[kPreamp] + 20 * std::log10(0.5);
    double cost = 0;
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

using WholeLevels = std::array<std::int32_t, kUnknowns>;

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

}  // namespace

std::vector<double> FitGridHz(std::int32_t rateIndex) {
  const double highestHz =
      std::min(kHighestHz, kHighestFractionOfRate * eq_tools::kRateSets[rateIndex].RateHz);
  const int steps =
      static_cast<int>(std::ceil(kPointsPerOctave * std::log2(highestHz / kLowestHz)));
  std::vector<double> grid;
  for (int i = 0; i <= steps; ++i) {
    grid.push_back(kLowestHz * std::pow(highestHz / kLowestHz, static_cast<double>(i) / steps));
  }
  return grid;
}

LevelFit FitLevels(const std::function<double(double hz)>& targetDb, std::int32_t rateIndex) {
  LevelFit fit;
  fit.GridHz = FitGridHz(rateIndex);
  for (const double hz : fit.GridHz) fit.TargetDb.push_back(targetDb(hz));

  // From flat bands, with the preamp that meets the target's mean level.
  const ContinuousModel model(rateIndex, fit.GridHz, fit.TargetDb);
  Levels start{};
  double meanDb = 0;
  for (const double db : fit.TargetDb) meanDb += db;
  start[kPreamp] = meanDb / static_cast<double>(fit.TargetDb.size()) - 20 * std::log10(0.5);
  const Levels continuous = SolveContinuous(model, Limited(start));

  WholeLevels whole{};
  for (std::size_t j = 0; j < kUnknowns; ++j)
    whole[j] = static_cast<std::int32_t>(std::lround(continuous[j]));
  double error = SquaredError(RealResponse(whole, rateIndex, fit.GridHz), fit.TargetDb);
  // Written so that an error that is not a number ends the search.
  for (int stepCount = 0; stepCount < kMostWholeSteps; ++stepCount) {
    WholeLevels best = whole;
    double bestError = error;
    for (std::size_t j = 0; j < kUnknowns; ++j) {
      for (const int step : {-1, +1}) {
        WholeLevels trial = whole;
        trial[j] += step;
        if (trial[j] < eq_tools::kMinLevelDb || trial[j] > eq_tools::kMaxLevelDb) continue;
        const double trialError =
            SquaredError(RealResponse(trial, rateIndex, fit.GridHz), fit.TargetDb);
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

  fit.PreampDb = whole[kPreamp];
  for (std::size_t band = 0; band < kBands; ++band) fit.BandDb[band] = whole[band];
  fit.ResultDb = RealResponse(whole, rateIndex, fit.GridHz);
  fit.RmsErrorDb = std::sqrt(error / static_cast<double>(fit.GridHz.size()));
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
