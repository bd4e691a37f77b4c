// eqctl: shows and changes the equalizer's settings in the current user's
// store, and plots their response. Every change replaces the whole record
// and then raises the change signal, so that a running host picks it up.
#include <csignal>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "levels.h"
#include "rate_sets.h"
#include "store_diagnosis.h"
#include "system.h"
#include "ui_server.h"

namespace {

// The store's place and its exit statuses are each system's own.
std::string Footer() {
  return "Exit status: 0 done; 1 the store or a file could not be read or written, or there is "
         "no settings value to show; 2 the command line, a level, a settings file, a curve to "
         "import (or its fit, missing it by more than 10 dB) was refused and nothing was "
         "changed.\n" +
         eq_tools::StoreLocationHelp() +
         " Changes take turns: each holds the store's change lock from reading the settings to "
         "raising the signal.\n";
}

// Adds --rate-index to a command; the text is checked after parsing.
CLI::Option* AddRateIndexOption(CLI::App* command, std::string* text) {
  return command
      ->add_option("--rate-index", *text,
                   "coefficient set whose band centres to use, 0 to 5 (default 1, the "
                   "44100 Hz set)")
      ->type_name("N");
}

// -1 with the port set, or the exit status after a refusal. Only a port: an
// address here would be an easy way to serve the page to the network.
int PortFrom(const std::string& text, int* port) {
  std::string why;
  std::int32_t value = 0;
  if (eq_tools::ParseNumberInRange(text, 0, 65535, &value, &why)) {
    *port = value;
    return -1;
  }
  eq_tools::Report(eqctl::kProgram, "--port " + text,
                   why +
                       "; a port is 0 to 65535 (0: any free one), and the page listens on "
                       "127.0.0.1 only unless --listen ADDRESS names another");
  return eq_tools::kExitRefused;
}

// -1 with the index set, or the exit status after a refusal.
int RateIndexFrom(const std::string& text, std::int32_t* rateIndex) {
  std::string why;
  if (eq_tools::ParseRateIndex(text, rateIndex, &why)) return -1;
  eq_tools::Report(eqctl::kProgram, "--rate-index " + text, why);
  return eq_tools::kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file-size limit (ulimit -f) a write then fails and the output
  // path cleans up after itself, rather than the signal ending eqctl with
  // a temporary file left beside the output or the settings value.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  eq_tools::ProgramArguments arguments(argc, argv);
  argc = arguments.Count();
  argv = arguments.Values();
  CLI::App app{"Shows and changes the equalizer's settings, and plots their response.",
               eqctl::kProgram};
  app.footer(Footer());
  app.require_subcommand(1);

  std::string rateIndexText = std::to_string(eq_tools::kDefaultRateIndex);
  bool raw = false;
  CLI::App* show = app.add_subcommand("show", "print on/off, the preamp and the band levels");
  AddRateIndexOption(show, &rateIndexText);
  show->add_flag("--raw", raw, "print the stored value's bytes as hexadecimal instead");

  eqctl::SetRequest request;
  bool on = false, off = false;
  CLI::App* set =
      app.add_subcommand("set", "change some settings, keeping the others (whole dB, -16 to +16)");
  CLI::Option* onOption = set->add_flag("--on", on, "switch the equalizer on");
  set->add_flag("--off", off, "switch the equalizer off")->excludes(onOption);
  std::string preamp, allBands;
  CLI::Option* preampOption =
      set->add_option("--preamp", preamp, "preamp level in dB")->type_name("DB");
  set->add_option("--band", request.Bands, "band N (0 to 9) level in dB; repeatable")
      ->type_name("N=DB")
      ->allow_extra_args(false);
  CLI::Option* allBandsOption =
      set->add_option("--bands", allBands, "all ten band levels, band 0 first")
          ->type_name("DB,DB,...");
  CLI::Option* autoPreampOption =
      set->add_flag("--auto-preamp", request.AutoPreamp,
                    "the largest preamp at which the response stays at or below the input's "
                    "level, for the bands as they are after the other changes")
          ->excludes(preampOption);
  AddRateIndexOption(set, &rateIndexText)->needs(autoPreampOption);

  app.add_subcommand("presets", "list the built-in presets and your own");
  std::string presetName;
  bool savePreset = false, deletePreset = false;
  CLI::App* preset = app.add_subcommand("preset",
                                        "apply a preset (a built-in one switches the equalizer "
                                        "on), or save or delete one of your own");
  preset->add_option("NAME", presetName, "name of the preset, in any case")->required();
  CLI::Option* saveOption =
      preset->add_flag("--save", savePreset, "store the current settings as your own preset NAME");
  preset->add_flag("--delete", deletePreset, "delete your own preset NAME")->excludes(saveOption);

  std::string path;
  CLI::App* save = app.add_subcommand("save", "write the settings to a settings file");
  save->add_option("FILE", path, "settings file to write")->required();
  AddRateIndexOption(save, &rateIndexText);
  CLI::App* load = app.add_subcommand("load", "apply a settings file");
  load->add_option("FILE", path, "settings file to read")->required();

  app.add_subcommand("signal", "only raise the change signal");
  app.add_subcommand("delete", "remove the settings value (the signal is not raised)");
  CLI::App* writeRaw = app.add_subcommand(
      "write-raw", "store exact bytes of any length as the value, then raise the signal");
  writeRaw->add_option("FILE", path, "file of bytes, or - for standard input")->required();

  CLI::App* plot = app.add_subcommand("plot", "draw the settings' response as an SVG picture");
  plot->add_option("-o,--output", path, "SVG file to write (its name ends in .svg)")->required();
  double rateHz = 0;
  plot->add_option("--rate", rateHz,
                   "sampling rate in Hz, any from 1000 to 768000: its stored set, or a set "
                   "derived from the nearest one's centres, as the plugins take it")
      ->type_name("HZ")
      ->check(CLI::Range(1000.0, 768000.0))
      ->excludes(AddRateIndexOption(plot, &rateIndexText));

  eqctl::ImportRequest import;
  std::string importPlot;
  CLI::App* importCommand = app.add_subcommand(
      "import",
      "fit the levels to a measured correction curve, then store them (it switches the "
      "equalizer on)");
  importCommand
      ->add_option("FILE", import.Path,
                   "GraphicEQ line, frequency/gain table or parametric filter list; - for "
                   "standard input")
      ->required();
  AddRateIndexOption(importCommand, &rateIndexText);
  importCommand->add_flag("--dry-run", import.DryRun, "print the fit, store nothing");
  CLI::Option* importPlotOption =
      importCommand->add_option("--plot", importPlot, "SVG of the target against the result")
          ->type_name("FILE.svg");
  importCommand
      ->add_option("--column", import.Column,
                   "a table's column of gains, by its name on the line of column names or its "
                   "number from 2 (default: 'equalization', else one named like a gain, else "
                   "the second)")
      ->type_name("NAME|N");
  importCommand->add_flag("--normalize", import.Normalize,
                          "move the target to a median of 0 dB (for a measurement, which is "
                          "otherwise refused)");
  importCommand->add_flag("--force", import.Force,
                          "take the fit even when it misses the target by more than 10 dB");
  importCommand->add_flag("--auto-preamp", import.AutoPreamp,
                          "then the largest preamp at which the response stays at or below the "
                          "input's level");

  std::string portText = "0";
  std::string listenAddress;
  CLI::App* ui = app.add_subcommand(
      "ui", "serve a page with sliders and the response on 127.0.0.1, until Ctrl-C");
  ui->add_option("--port", portText, "port to listen on (default: any free one)")->type_name("P");
  CLI::Option* listenOption =
      ui->add_option("--listen", listenAddress,
                     "listen on this address instead of 127.0.0.1 (anyone who reaches it and "
                     "has the token can change the settings)")
          ->type_name("ADDRESS");
  AddRateIndexOption(ui, &rateIndexText);

  // CLI11 would only say that a command is required.
  const std::string first = argc > 1 ? argv[1] : "-";
  if (first[0] != '-' &&
      app.get_subcommands([&](CLI::App* command) { return command->check_name(first); }).empty()) {
    eq_tools::Report(eqctl::kProgram, argv[1], "no such command; eqctl --help lists them");
    return eq_tools::kExitRefused;
  }
  if (const int status = eq_tools::ParseCommandLine(app, argc, argv); status >= 0) return status;

  std::int32_t rateIndex = 0;
  if (const int status = RateIndexFrom(rateIndexText, &rateIndex); status >= 0) return status;

  const std::string command = app.get_subcommands().front()->get_name();
  if (command == "presets") return eqctl::ListPresets();
  // Only the user's preset folder.
  if (command == "preset" && deletePreset) return eqctl::DeletePreset(presetName);
  if (command == "import") {
    import.RateIndex = rateIndex;
    if (*importPlotOption) import.PlotPath = importPlot;
    // A dry run only reads the curve: it needs no store.
    if (import.DryRun) return eqctl::Import(import);
  }
  // Every other command works on the store, which must have a place.
  if (const int status = eq_tools::CheckStoreLocation(eqctl::kProgram); status >= 0) {
    return status;
  }
  if (command == "show") return eqctl::Show(rateIndex, raw);
  if (command == "set") {
    if (on || off) request.Enabled = on;
    if (*preampOption) request.Preamp = preamp;
    if (*allBandsOption) request.AllBands = allBands;
    request.RateIndex = rateIndex;
    return eqctl::Set(request);
  }
  if (command == "preset") {
    return savePreset ? eqctl::SavePreset(presetName) : eqctl::ApplyPreset(presetName);
  }
  if (command == "save") return eqctl::Save(path, rateIndex);
  if (command == "load") return eqctl::Load(path);
  if (command == "signal") return eqctl::Signal();
  if (command == "delete") return eqctl::Delete();
  if (command == "write-raw") return eqctl::WriteRaw(path);
  if (command == "import") return eqctl::Import(import);
  if (command == "ui") {
    eqctl::UiOptions options;
    options.RateIndex = rateIndex;
    if (const int status = PortFrom(portText, &options.Port); status >= 0) return status;
    if (*listenOption) {
      options.Address = listenAddress;
      eq_tools::Report(eqctl::kProgram, "note",
                       "listening on " + listenAddress +
                           ": whoever reaches it and has the page's address with its token can "
                           "change the settings, over plain HTTP");
    }
    return eqctl::RunUi(options);
  }
  return eqctl::Plot(path, rateIndex, rateHz);
}
