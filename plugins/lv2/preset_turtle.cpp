// Writes the bundle's presets at build time from the table that eqctl
// applies, so that a host's "rock" and `eqctl preset rock` cannot drift
// apart: presets.ttl with the port values, and manifest.ttl, the plugins'
// entries followed by one entry per preset, as hosts find presets through
// the manifest. One file per call, so that each is one build rule's output.
//   preset_turtle presets PRESETS_OUT
//   preset_turtle manifest PLUGINS_MANIFEST MANIFEST_OUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "presets.h"

namespace {

constexpr std::string_view kPluginUris[] = {"urn:dizuvuzivaz:plugins:eq10_mono",
                                            "urn:dizuvuzivaz:plugins:eq10_stereo"};

std::string PresetUri(const eq_tools::Preset& preset) {
  return std::string("urn:dizuvuzivaz:plugins:presets:") + preset.Name;
}

// A Turtle string literal.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string AppliesTo() {
  std::string list;
  for (const std::string_view uri : kPluginUris) {
    list += (list.empty() ? "<" : " , <") + std::string(uri) + ">";
  }
  return list;
}

void WritePort(std::ostream& out, bool first, std::string_view symbol, int value) {
  out << (first ? "  lv2:port [\n" : " , [\n") << "    lv2:symbol " << Quoted(symbol)
      << " ;\n    pset:value " << value << ".0\n  ]";
}

// The settings a preset applies, as eqctl applies them: the equalizer on,
// the preamp and the ten levels. A stored preamp and the plugins' preamp
// control are the same gain before the output stage (+6 dB with flat bands
// gives the input's level in both), so the values are the table's as they
// are. The arithmetic and store-following controls are the listener's
// choice and are left alone.
void WritePreset(std::ostream& out, const eq_tools::Preset& preset) {
  out << "<" << PresetUri(preset) << ">\n"
      << "  a pset:Preset ;\n"
      << "  lv2:appliesTo " << AppliesTo() << " ;\n"
      << "  rdfs:label " << Quoted(preset.Name) << " ;\n"
      << "  rdfs:comment " << Quoted(preset.Description) << " ;\n";
  WritePort(out, true, "enabled", 1);
  WritePort(out, false, "preamp", preset.PreampDb);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    WritePort(out, false, "band" + std::to_string(band), preset.BandDb[band]);
  }
  out << " .\n";
}

constexpr std::string_view kPrefixes =
    "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "preset_turtle: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (!((what == "presets" && argc == 3) || (what == "manifest" && argc == 4))) {
    std::cerr << "usage: preset_turtle presets PRESETS_OUT\n"
                 "       preset_turtle manifest PLUGINS_MANIFEST MANIFEST_OUT\n";
    return 2;
  }
  std::ostringstream text;
  if (what == "presets") {
    text << "# Written at build time from the presets that eqctl applies.\n" << kPrefixes;
    for (const eq_tools::Preset& preset : eq_tools::Presets()) {
      text << "\n";
      WritePreset(text, preset);
    }
    return WriteFile(argv[2], text.str()) ? 0 : 1;
  }
  std::ifstream pluginsManifest(argv[2], std::ios::binary);
  text << pluginsManifest.rdbuf();
  if (!pluginsManifest) {
    std::cerr << "preset_turtle: cannot read " << argv[2] << "\n";
    return 1;
  }
  text << "\n# The presets, written at build time from the presets that eqctl applies.\n"
       << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
  for (const eq_tools::Preset& preset : eq_tools::Presets()) {
    text << "\n<" << PresetUri(preset) << ">\n"
         << "  a pset:Preset ;\n"
         << "  lv2:appliesTo " << AppliesTo() << " ;\n"
         << "  rdfs:seeAlso <presets.ttl> .\n";
  }
  return WriteFile(argv[3], text.str()) ? 0 : 1;
}
