#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "levels.h"
#include "rate_sets.h"
#include "response.h"

namespace eqctl {
namespace {

constexpr double kWidth = 960, kHeight = 560;
constexpr double kLeft = 70, kRight = 930, kTop = 78, kBottom = 468;
constexpr double kLowestHz = 20;
constexpr int kCurvePoints = 720;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string DbLabel(double db) {
  if (db == 0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%+.0f", db);
  return text;
}

std::string HzLabel(double hz) {
  char text[32];
  if (hz >= 1000) {
    std::snprintf(text, sizeof text, "%gk", hz / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g", hz);
  }
  return text;
}

// A frequency in whole hertz where it is one, else to one decimal.
std::string HzValue(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, hz == std::round(hz) ? "%.0f" : "%.1f", hz);
  return text;
}

class Axes {
 public:
  Axes(double highestHz, double lowestDb, double highestDb)
      : highestHz_(highestHz), lowestDb_(lowestDb), highestDb_(highestDb) {}
  double X(double hz) const {
    return kLeft + (kRight - kLeft) * std::log(hz / kLowestHz) / std::log(highestHz_ / kLowestHz);
  }
  double Y(double db) const {
    return kTop + (kBottom - kTop) * (highestDb_ - db) / (highestDb_ - lowestDb_);
  }

 private:
  double highestHz_, lowestDb_, highestDb_;
};

std::string Text(double x, double y, const std::string& text, const char* attributes = "") {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" " + attributes + ">" + text +
         "</text>\n";
}

// Text kept readable over the lines it crosses by a white halo: a wide
// white outline drawn first, the text over it. One element with
// paint-order would do, but renderers that ignore that (ImageMagick's)
// then draw the outline over the text and hide it.
std::string HaloText(const std::string& position, const std::string& attributes, const char* fill,
                     const std::string& text) {
  return "<text " + position + " " + attributes +
         " fill=\"white\" stroke=\"white\" stroke-width=\"3\" stroke-linejoin=\"round\">" + text +
         "</text>\n<text " + position + " " + attributes + " fill=\"" + fill + "\">" + text +
         "</text>\n";
}

std::string At(double x, double y) {
  return "x=\"" + Number(x) + "\" y=\"" + Number(y) + "\"";
}

std::string Line(double x1, double y1, double x2, double y2, const char* attributes) {
  return "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) +
         "\" y2=\"" + Number(y2) + "\" " + attributes + "/>\n";
}

// Text from outside (a file name) as SVG character data.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else if (c == '&') {
      escaped += "&amp;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string LevelList(const EQ_Settings& settings) {
  std::string list;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    list += (band ? " " : "") + eq_tools::FormatLevel(eq_tools::LimitLevel(settings.BandDb[band]));
  }
  return list;
}

// The plot of `response` at `rateHz`, its bands marked at `centresHz`, with
// `target` when given.
std::string PlotSvg(const EQ_Settings& settings, const eq_response::EngineResponse& response,
                    double rateHz, const double (&centresHz)[EQ_BAND_COUNT],
                    const std::string& setDescription, const TargetOverlay* target) {
  const double highestHz = rateHz / 2;

  const ResponseCurve curve = SampleResponse(response, rateHz, highestHz, kCurvePoints);
  // Whole 6 dB steps that hold the curve, the input's level and the flat level.
  auto [lowest, highest] = std::minmax_element(curve.Db.begin(), curve.Db.end());
  double lowestDb = *lowest, highestDb = *highest;
  if (target != nullptr && !target->Db.empty()) {
    const auto [low, high] = std::minmax_element(target->Db.begin(), target->Db.end());
    lowestDb = std::min(lowestDb, *low);
    highestDb = std::max(highestDb, *high);
  }
  const double lowDb = std::min(-12.0, 6 * std::floor((lowestDb - 2) / 6));
  const double highDb = std::max(6.0, 6 * std::ceil((highestDb + 2) / 6));
  const Axes axes(highestHz, lowDb, highDb);

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      Number(kWidth) + "\" height=\"" + Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) +
      " " + Number(kHeight) +
      "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

  const std::string title =
      "Equalizer response: " + std::string(settings.Enabled != 0 ? "on" : "off") + ", preamp " +
      eq_tools::FormatLevel(eq_tools::LimitLevel(settings.PreampDb)) + " dB, bands " +
      LevelList(settings) + " dB";
  svg += Text(kLeft, 28, title, "font-size=\"16\" font-weight=\"bold\"");
  std::string subtitle = setDescription + "; the output stage's halving included, so flat is -6 dB";
  if (settings.Enabled == 0) {
    subtitle += "; switched off, hosts play the input unchanged";
  }
  svg += Text(kLeft, 50, subtitle, "fill=\"#444\"");

  // Grid: 1-2-5 steps of frequency, 6 dB (or 12 dB) steps of gain.
  const double dbStep = highDb - lowDb > 48 ? 12 : 6;
  for (double db = lowDb; db <= highDb + 0.01; db += dbStep) {
    svg += Line(kLeft, axes.Y(db), kRight, axes.Y(db), "stroke=\"#ddd\"");
    svg += Text(kLeft - 8, axes.Y(db) + 4, DbLabel(db), "text-anchor=\"end\"");
  }
  for (double decade = 10; decade < highestHz; decade *= 10) {
    for (const double step : {1.0, 2.0, 5.0}) {
      const double hz = decade * step;
      if (hz < kLowestHz || hz > highestHz) continue;
      svg += Line(axes.X(hz), kTop, axes.X(hz), kBottom, "stroke=\"#ddd\"");
      svg += Text(axes.X(hz), kBottom + 18, HzLabel(hz), "text-anchor=\"middle\"");
    }
  }
  svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
         Number(kRight - kLeft) + "\" height=\"" + Number(kBottom - kTop) +
         "\" fill=\"none\" stroke=\"#888\"/>\n";
  svg += Text((kLeft + kRight) / 2, kBottom + 40, "frequency (Hz)", "text-anchor=\"middle\"");
  svg += "<text transform=\"translate(22 " + Number((kTop + kBottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">gain (dB)</text>\n";

  // The input's level and the level of flat settings.
  svg += Line(kLeft, axes.Y(0), kRight, axes.Y(0), "stroke=\"#666\" stroke-dasharray=\"6 4\"");
  svg += Text(kLeft + 6, axes.Y(0) - 5, "input level", "fill=\"#666\"");
  const double flatDb = 20 * std::log10(0.5);
  svg += Line(kLeft, axes.Y(flatDb), kRight, axes.Y(flatDb),
              "stroke=\"#999\" stroke-dasharray=\"2 4\"");
  svg += Text(kLeft + 6, axes.Y(flatDb) + 14, "all levels 0 dB", "fill=\"#999\"");

  std::string path;
  for (std::size_t i = 0; i < curve.Hz.size(); ++i) {
    path += (i ? " L" : "M") + Number(axes.X(curve.Hz[i])) + " " + Number(axes.Y(curve.Db[i]));
  }
  svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#1060c0\" stroke-width=\"2.5\"/>\n";
  if (target != nullptr) {
    std::string targetPath;
    for (std::size_t i = 0; i < target->Hz.size(); ++i) {
      if (target->Hz[i] < kLowestHz || target->Hz[i] > highestHz) continue;
      targetPath += (targetPath.empty() ? "M" : " L") + Number(axes.X(target->Hz[i])) + " " +
                    Number(axes.Y(target->Db[i]));
    }
    svg += "<path d=\"" + targetPath +
           "\" fill=\"none\" stroke=\"#c02020\" stroke-width=\"2\" stroke-dasharray=\"7 4\"/>\n";
    // The legend, in the plot's top right corner.
    svg += Line(kRight - 40, kTop + 18, kRight - 10, kTop + 18,
                "stroke=\"#c02020\" stroke-width=\"2\" stroke-dasharray=\"7 4\"");
    svg += HaloText(At(kRight - 48, kTop + 22), "text-anchor=\"end\"", "black",
                    Escaped(target->Label));
    svg += Line(kRight - 40, kTop + 38, kRight - 10, kTop + 38,
                "stroke=\"#1060c0\" stroke-width=\"2.5\"");
    svg += HaloText(At(kRight - 48, kTop + 42), "text-anchor=\"end\"", "black",
                    "the equalizer's response");
  }

  // Band centres over the curve; bands that share a centre share a mark.
  for (int band = 0; band < EQ_BAND_COUNT;) {
    int last = band;
    while (last + 1 < EQ_BAND_COUNT && centresHz[last + 1] == centresHz[band]) ++last;
    const double hz = centresHz[band];
    const double x = axes.X(hz);
    const double y = axes.Y(response.GainDb(hz / rateHz));
    const std::string bands =
        last == band ? std::to_string(band) : std::to_string(band) + "-" + std::to_string(last);
    svg += Line(x, kTop, x, kBottom, "stroke=\"#f0a040\" stroke-width=\"1\"");
    svg += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y) + "\" r=\"4\" fill=\"#d06000\"/>\n";
    // Right of its line, or left of it at the right edge.
    const double labelX = x + 13 > kRight ? x - 4 : x + 13;
    svg += HaloText(
        "transform=\"translate(" + Number(labelX) + " " + Number(kBottom - 6) + ") rotate(-90)\"",
        "font-size=\"11\"", "#a04000", "band " + bands + ": " + HzValue(hz) + " Hz");
    band = last + 1;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace

ResponseCurve SampleResponse(const eq_response::EngineResponse& response, double rateHz,
                             double highestHz, int points) {
  ResponseCurve curve;
  for (int i = 0; i < points; ++i) {
    curve.Hz.push_back(kLowestHz * std::pow(highestHz / kLowestHz, i / (points - 1.0)));
    curve.Db.push_back(response.GainDb(curve.Hz.back() / rateHz));
  }
  return curve;
}

std::string ResponsePlotSvg(const EQ_Settings& settings, std::int32_t rateIndex,
                            const TargetOverlay* target) {
  const eq_tools::RateSet& set = eq_tools::kRateSets[rateIndex];
  double centresHz[EQ_BAND_COUNT];
  for (int band = 0; band < EQ_BAND_COUNT; ++band) centresHz[band] = set.CentresHz[band];
  return PlotSvg(
      settings, eq_response::EngineResponse(settings, rateIndex), set.RateHz, centresHz,
      "Rate index " + std::to_string(rateIndex) + " (" + std::to_string(set.RateHz) + " Hz set)",
      target);
}

std::string ResponsePlotSvgAtRate(const EQ_Settings& settings, double rateHz) {
  double centresHz[EQ_BAND_COUNT];
  const bool stored = eq_response::CentresForRate(rateHz, centresHz);
  return PlotSvg(settings, eq_response::EngineResponse::ForRate(settings, rateHz), rateHz,
                 centresHz,
                 HzValue(rateHz) + " Hz (" +
                     (stored ? std::string("its stored set")
                             : std::string("a set derived from the nearest stored set's centres")) +
                     ")",
                 nullptr);
}

}  // namespace eqctl
