#include "ui_server.h"

#include <httplib.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "command_line.h"
#include "commands.h"
#include "headroom.h"
#include "levels.h"
#include "presets.h"
#include "quoted_input.h"
#include "rate_sets.h"
#include "response.h"
#include "settings_file.h"
#include "settings_table.h"
#include "settings_writer.h"
#include "stored_settings.h"
#include "svg_plot.h"
#include "ui_addresses.h"
#include "ui_assets.h"
#include "ui_guard.h"
#include "ui_levels.h"
#include "ui_system.h"
#include "user_presets.h"

namespace eqctl {
namespace {

using nlohmann::json;

constexpr int kCurvePoints = 256;
// Settings files are small; a page sends nothing bigger.
constexpr std::size_t kLargestRequestBytes = 65536;
// A browser opens up to six connections to a server.
constexpr std::size_t kWorkers = 32;
// How long a connection may wait for a request, and each read or write of
// one take; the page polls every second on a connection kept open.
constexpr time_t kIdleSeconds = 2;

const UiAsset* FindAsset(std::string_view name) {
  for (std::size_t i = 0; i < kUiAssetCount; ++i) {
    if (name == kUiAssets[i].Name) return &kUiAssets[i];
  }
  return nullptr;
}

std::string AssetText(std::string_view name) {
  const UiAsset* asset = FindAsset(name);
  return asset == nullptr ? std::string()
                          : std::string(reinterpret_cast<const char*>(asset->Bytes), asset->Size);
}

const char* StateName(eq_tools::StoredValue::Kind kind) {
  switch (kind) {
    case eq_tools::StoredValue::kMissing:
      return "missing";
    case eq_tools::StoredValue::kWhole:
      return "whole";
    case eq_tools::StoredValue::kShort:
      return "short";
    case eq_tools::StoredValue::kLong:
      return "long";
    case eq_tools::StoredValue::kUnreadable:
      break;
  }
  return "unreadable";
}

// A change the page asks for, checked whole before the store is touched.
struct Change {
  std::optional<bool> Enabled;
  std::optional<std::int32_t> PreampDb;
  std::optional<std::pair<int, std::int32_t>> Band;  // band, level
  std::optional<std::vector<std::int32_t>> Bands;
  std::optional<eq_tools::FileSettings> Preset;  // a built-in or a user preset's settings
  bool AutoPreamp = false;                       // after the rest, as eqctl set --auto-preamp
};

// A whole JSON number from `lowest` to `highest`. The kind comes first: an
// unsigned number read as a signed one wraps (2^64 - 16 would be -16), and
// a float is no whole number whatever its value.
bool WholeNumberFrom(const json& value, std::int64_t lowest, std::int64_t highest,
                     std::int64_t* number) {
  if (value.is_number_unsigned()) {
    const auto unsignedNumber = value.get<std::uint64_t>();
    if (highest < 0 || unsignedNumber > static_cast<std::uint64_t>(highest)) return false;
    *number = static_cast<std::int64_t>(unsignedNumber);
  } else if (value.is_number_integer()) {
    *number = value.get<std::int64_t>();
  } else {
    return false;
  }
  return *number >= lowest && *number <= highest;
}

bool LevelFrom(const json& value, std::int32_t* level) {
  std::int64_t number = 0;
  if (!WholeNumberFrom(value, eq_tools::kMinLevelDb, eq_tools::kMaxLevelDb, &number)) return false;
  *level = static_cast<std::int32_t>(number);
  return true;
}

// "" when `body` is a change this page makes; otherwise what is wrong.
std::string ParseChange(const std::string& body, Change* change) {
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object() || request.empty()) return "expected a JSON object with a change";
  for (const auto& [key, value] : request.items()) {
    if (key == "enabled") {
      if (!value.is_boolean()) return "enabled: expected true or false";
      change->Enabled = value.get<bool>();
    } else if (key == "preamp") {
      std::int32_t level = 0;
      if (!LevelFrom(value, &level)) return "preamp: expected a whole number from -16 to +16";
      change->PreampDb = level;
    } else if (key == "band") {
      const auto found = request.find("level");
      std::int64_t band = 0;
      std::int32_t level = 0;
      if (!WholeNumberFrom(value, 0, EQ_BAND_COUNT - 1, &band)) {
        return "band: expected a band number from 0 to 9";
      }
      if (found == request.end() || !LevelFrom(*found, &level)) {
        return "level: expected a whole number from -16 to +16";
      }
      change->Band = std::make_pair(static_cast<int>(band), level);
    } else if (key == "level") {
      if (!request.contains("band")) return "level: expected a band with it";
    } else if (key == "bands") {
      if (!value.is_array() || value.size() != EQ_BAND_COUNT) {
        return "bands: expected ten levels, band 0 first";
      }
      std::vector<std::int32_t> levels;
      for (const json& item : value) {
        std::int32_t level = 0;
        if (!LevelFrom(item, &level)) return "bands: expected whole numbers from -16 to +16";
        levels.push_back(level);
      }
      change->Bands = levels;
    } else if (key == "preset") {
      if (!value.is_string()) return "preset: expected a preset's name";
      eq_tools::FileSettings levels;
      const eq_tools::PresetOutcome found =
          eq_tools::FindPresetSettings(value.get<std::string>(), &levels);
      if (found.State != eq_tools::PresetOutcome::kDone) {
        const std::string suggestion =
            found.Unknown ? eq_tools::PresetSuggestion(value.get<std::string>()) : "";
        return "preset: " + found.Message + (suggestion.empty() ? "" : "; " + suggestion);
      }
      change->Preset = levels;
    } else if (key == "autoPreamp") {
      if (!value.is_boolean()) return "autoPreamp: expected true or false";
      change->AutoPreamp = value.get<bool>();
      if (change->AutoPreamp && request.contains("preamp")) {
        return "autoPreamp: it chooses the preamp; give no preamp with it";
      }
    } else {
      return "unknown key '" + key + "'";
    }
  }
  return "";
}

class UiServer {
 public:
  explicit UiServer(const UiOptions& options) : options_(options) {}

  int Run() {
    std::string randomFailure;
    token_ = NewToken(&randomFailure);
    if (token_.empty()) {
      eq_tools::Report(kProgram, "ui", "cannot read the system's random source: " + randomFailure);
      return eq_tools::kExitFailure;
    }
    page_ = AssetText("index.html");
    // The page's own files need the token too; it is hexadecimal digits.
    constexpr std::string_view kPlaceholder = "__TOKEN__";
    for (std::size_t at = page_.find(kPlaceholder); at != std::string::npos;
         at = page_.find(kPlaceholder, at + token_.size())) {
      page_.replace(at, kPlaceholder.size(), token_);
    }
    // Before the server's threads, which then leave the stop signals to it.
    StopRequests stopRequests;

    Route();
    // Resolved here, so that a faulty address is reported for what it is;
    // the server is then given the number.
    ListenAddress address;
    if (const std::string problem = ResolveListenAddress(options_.Address, &address);
        !problem.empty()) {
      eq_tools::Report(kProgram, "ui", "cannot listen on " + options_.Address + ": " + problem);
      return eq_tools::kExitFailure;
    }
    ClearSocketFailure();
    const int port =
        options_.Port == 0
            ? server_.bind_to_any_port(address.Numeric)
            : (server_.bind_to_port(address.Numeric, options_.Port) ? options_.Port : -1);
    if (port < 0) {
      const SocketFailure failure = LastSocketFailure();
      const std::string where = (address.IPv6 ? "[" + address.Numeric + "]" : address.Numeric) +
                                (options_.Port == 0 ? "" : ":" + std::to_string(options_.Port));
      std::string why = failure.Text.empty() ? "the system gave no reason" : failure.Text;
      if (failure.AddressInUse) {
        why = "address in use: another program, another eqctl ui perhaps, listens on that port";
      } else if (failure.AddressNotAvailable) {
        why += " (it is no address of this machine)";
      }
      eq_tools::Report(kProgram, "ui", "cannot listen on " + where + ": " + why);
      return eq_tools::kExitFailure;
    }
    const std::vector<std::string> hosts = HostsReaching(address);
    allowedHosts_ = AllowedHosts(hosts, port);
    const std::string rest = ":" + std::to_string(port) + "/?token=" + token_;
    std::cout << "eqctl: the settings page is at http://" << hosts.front() << rest
              << " (Ctrl-C ends it)" << std::endl;
    for (std::size_t i = 1; i < hosts.size(); ++i) {
      if (hosts[i] == "localhost") continue;  // as 127.0.0.1, printed first
      std::cout << "eqctl: also at http://" << hosts[i] << rest << '\n';
    }
    std::cout.flush();

    stopRequests.Start([this] { server_.stop(); });
    const bool listened = server_.listen_after_bind();
    const SocketFailure failure = LastSocketFailure();
    if (!stopRequests.Finish() && !listened) {
      eq_tools::Report(kProgram, "ui",
                       "the server stopped: " +
                           (failure.Text.empty() ? "the system gave no reason" : failure.Text));
      return eq_tools::kExitFailure;
    }
    return eq_tools::kExitOk;
  }

 private:
  void Route() {
    // Each connection holds a worker while it is open, idle or not: short
    // time-outs and many more workers than a browser opens connections keep
    // a few idle ones from holding up the page.
    server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server_.set_read_timeout(kIdleSeconds);
    server_.set_write_timeout(kIdleSeconds);
    server_.set_keep_alive_timeout(kIdleSeconds);
    // Not the library's SO_REUSEPORT, with which a second eqctl ui on the
    // same port would start and share the requests (ui_system.h).
    server_.set_socket_options([](socket_t socket) {
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, ListenSocketOption(), reinterpret_cast<const char*>(&yes),
                 sizeof yes);
    });
    server_.set_payload_max_length(kLargestRequestBytes);
    server_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          const std::string host = request.get_header_value("Host");
          const std::string query = request.get_param_value("token");
          const std::string header = request.get_header_value("X-EQ-Token");
          const std::string origin = request.get_header_value("Origin");
          const std::string site = request.get_header_value("Sec-Fetch-Site");
          const std::string refusal =
              RefusalOf({request.method, host, query, header, origin, site}, token_, allowedHosts_);
          if (refusal.empty()) return httplib::Server::HandlerResponse::Unhandled;
          eq_tools::Report(kProgram, "ui",
                           "refused " + request.method + " " + request.path + ": " + refusal);
          response.status = 403;
          response.set_content("Forbidden: " + refusal + "\n", "text/plain; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        });
    server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
      // Nothing from elsewhere, not framed, the token never in a referrer.
      response.set_header("Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; style-src 'self'; "
                          "img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
                          "form-action 'none'; frame-ancestors 'none'");
      response.set_header("Referrer-Policy", "no-referrer");
      response.set_header("X-Content-Type-Options", "nosniff");
      response.set_header("X-Frame-Options", "DENY");
      response.set_header("Cache-Control", "no-store");
    });

    server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(page_, "text/html; charset=utf-8");
    });
    server_.Get("/app.js", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(AssetText("app.js"), "text/javascript; charset=utf-8");
    });
    server_.Get("/app.css", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(AssetText("app.css"), "text/css; charset=utf-8");
    });
    server_.Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
      SendJson(response, 200, State());
    });
    // The built-in presets and the user's own, and saving the stored
    // settings as one of those.
    server_.Get("/api/presets", [](const httplib::Request&, httplib::Response& response) {
      SendJson(response, 200, PresetList());
    });
    server_.Post(
        "/api/presets", [this](const httplib::Request& request, httplib::Response& response) {
          const json body = json::parse(request.body, nullptr, false);
          if (!body.is_object() || body.size() != 1 || !body.contains("name") ||
              !body["name"].is_string()) {
            SendJson(response, 400, {{"error", "expected a JSON object with the preset's name"}});
            return;
          }
          const std::string name = body["name"].get<std::string>();
          if (const std::string problem = eq_tools::SaveNameProblem(name); !problem.empty()) {
            SendJson(response, 400, {{"error", problem}});
            return;
          }
          const eq_tools::StoredValue value = eq_tools::ReadStoredValue();
          if (value.State == eq_tools::StoredValue::kMissing ||
              value.State == eq_tools::StoredValue::kUnreadable) {
            SendJson(response, 409,
                     {{"error", eq_tools::DescribeProblem(value) + "; nothing to save"}});
            return;
          }
          const eq_tools::PresetOutcome saved =
              eq_tools::SaveUserPreset(name, eq_tools::EngineView(value));
          if (saved.State != eq_tools::PresetOutcome::kDone) {
            SendJson(response, saved.State == eq_tools::PresetOutcome::kRefused ? 400 : 500,
                     {{"error", saved.Message}});
            return;
          }
          json answer = PresetList();
          answer["saved"] = name;
          SendJson(response, 200, answer);
        });
    server_.Post(
        "/api/settings", [this](const httplib::Request& request, httplib::Response& response) {
          Change change;
          if (const std::string problem = ParseChange(request.body, &change); !problem.empty()) {
            SendJson(response, 400, {{"error", problem}});
            return;
          }
          json chosen;
          Commit(
              response,
              [&](EQ_Settings* settings) {
                if (change.Preset) {
                  eq_tools::SetLevels(settings, change.Preset->Enabled, change.Preset->PreampDb,
                                      change.Preset->BandDb);
                }
                if (change.Enabled) settings->Enabled = *change.Enabled ? 1 : 0;
                if (change.PreampDb) settings->PreampDb = *change.PreampDb;
                if (change.Bands)
                  std::memcpy(settings->BandDb, change.Bands->data(), sizeof settings->BandDb);
                if (change.Band) settings->BandDb[change.Band->first] = change.Band->second;
                if (change.AutoPreamp) {
                  const eq_response::PreampChoice choice =
                      eq_response::ChooseAutoPreamp(*settings, options_.RateIndex);
                  settings->PreampDb = choice.PreampDb;
                  chosen = {{"preamp", choice.PreampDb},
                            {"fits", choice.Fits},
                            {"peakDb", Rounded(choice.Peak.GainDb, 100)},
                            {"peakHz", std::round(choice.Peak.Hz)}};
                }
              },
              change.AutoPreamp ? &chosen : nullptr);
        });
    server_.Get("/api/levels", [](const httplib::Request&, httplib::Response& response) {
      if (const std::optional<json> shown = ShownLevelsJson()) {
        SendJson(response, 200, *shown);
      } else {
        SendJson(response, 404, {{"error", "no player has published levels in the last second"}});
      }
    });
    server_.Get("/api/settings-file", [this](const httplib::Request&, httplib::Response& response) {
      const eq_tools::StoredValue value = eq_tools::ReadStoredValue();
      response.set_header("Content-Disposition", "attachment; filename=\"equalizer.eq\"");
      response.set_content(
          eq_tools::FormatSettingsFile(eq_tools::EngineView(value), options_.RateIndex),
          "text/plain; charset=utf-8");
    });
    server_.Post(
        "/api/settings-file", [this](const httplib::Request& request, httplib::Response& response) {
          eq_tools::FileSettings loaded;
          eq_tools::FileError error;
          if (!eq_tools::ParseSettingsFile(request.body, &loaded, &error)) {
            SendJson(response, 400,
                     {{"error", "line " + std::to_string(error.Line) + ": " + error.Message}});
            return;
          }
          Commit(response, [&](EQ_Settings* settings) {
            eq_tools::SetLevels(settings, loaded.Enabled, loaded.PreampDb, loaded.BandDb);
          });
        });
  }

  static void SendJson(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
  }

  static double Rounded(double value, double steps) { return std::round(value * steps) / steps; }

  // Each marked by its kind; a user preset that cannot be applied with why.
  // Names are shown as messages show them, so that any file name makes JSON.
  static json PresetList() {
    json presets = json::array();
    for (const eq_tools::Preset& preset : eq_tools::Presets()) {
      presets.push_back(
          {{"name", preset.Name}, {"description", preset.Description}, {"kind", "built-in"}});
    }
    const eq_tools::UserPresets user = eq_tools::ReadUserPresets();
    for (const eq_tools::UserPreset& preset : user.Presets) {
      json entry = {{"name", eq_tools::ShownText(preset.Name)}, {"kind", "user"}};
      if (preset.Problem.empty()) {
        entry["description"] = preset.Settings.Enabled ? "your own" : "your own, switched off";
      } else {
        entry["problem"] = eq_tools::ShownText(preset.Problem);
      }
      presets.push_back(entry);
    }
    return {{"presets", presets},
            {"folder", eq_tools::ShownText(user.Folder)},
            {"problem", eq_tools::ShownText(user.Problem)}};
  }

  // Reads the record under the change lock, changes it, writes it and
  // raises the signal, then answers with the new state, and with what
  // `extra` holds after the change when given ({"autoPreamp": ...}).
  template <typename Edit>
  void Commit(httplib::Response& response, Edit edit, const json* extra = nullptr) {
    std::lock_guard<std::mutex> serialised(changes_);
    settings_writer::ChangeLock lock;
    if (const std::string problem = eq_tools::LockForChange(lock); !problem.empty()) {
      SendJson(response, 500, {{"error", problem}});
      return;
    }
    const eq_tools::StoredValue value = eq_tools::ReadStoredValue();
    if (value.State == eq_tools::StoredValue::kUnreadable) {
      SendJson(response, 500, {{"error", eq_tools::DescribeProblem(value)}});
      return;
    }
    EQ_Settings settings = eq_tools::EngineView(value);
    edit(&settings);
    if (const std::string problem = eq_tools::StoreAndSignal(settings); !problem.empty()) {
      SendJson(response, 500, {{"error", problem}});
      return;
    }
    json state = State();
    if (extra != nullptr) state["autoPreamp"] = *extra;
    SendJson(response, 200, state);
  }

  json State() const {
    const eq_tools::StoredValue value = eq_tools::ReadStoredValue();
    const EQ_Settings settings = eq_tools::EngineView(value);
    const eq_tools::RateSet& set = eq_tools::kRateSets[options_.RateIndex];
    json bands = json::array(), centres = json::array();
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      bands.push_back(eq_tools::LimitLevel(settings.BandDb[band]));
      centres.push_back(set.CentresHz[band]);
    }
    // Just short of half the rate, where a band centred there is undefined.
    const double highestHz = 0.4995 * set.RateHz;
    const eq_response::EngineResponse response(settings, options_.RateIndex);
    const ResponseCurve curve = SampleResponse(response, set.RateHz, highestHz, kCurvePoints);
    json hz = json::array(), db = json::array();
    for (const double f : curve.Hz) hz.push_back(std::round(f * 10) / 10);
    for (const double gain : curve.Db) db.push_back(std::round(gain * 1000) / 1000);
    // Where the loudest input would clip: the peak that --auto-preamp keeps
    // at or below the input's level.
    const eq_response::ResponsePeak peak =
        eq_response::PeakOfResponse(settings, options_.RateIndex);
    return {{"stored", StateName(value.State)},
            {"note", eq_tools::DescribeProblem(value)},
            {"revision", HexBytes(value.Bytes)},
            {"enabled", settings.Enabled != 0},
            {"preamp", eq_tools::LimitLevel(settings.PreampDb)},
            {"bands", bands},
            {"rateIndex", options_.RateIndex},
            {"rateHz", set.RateHz},
            {"centres", centres},
            {"curve", {{"hz", hz}, {"db", db}}},
            {"peak",
             {{"db", Rounded(peak.GainDb, 100)},
              {"hz", std::round(peak.Hz)},
              {"clips", peak.GainDb > 0}}}};
  }

  UiOptions options_;
  httplib::Server server_;
  std::string token_;
  std::string page_;  // index.html with the token in it
  std::vector<std::string> allowedHosts_;
  std::mutex changes_;
};

}  // namespace

int RunUi(const UiOptions& options) {
  UiServer server(options);
  return server.Run();
}

}  // namespace eqctl
