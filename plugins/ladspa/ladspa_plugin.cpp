// The LADSPA face of the equalizer: one shared object with a mono and a
// stereo plugin over the same instance core. The descriptors are constant
// data, built at compile time from the shared port table.
#include <ladspa.h>

#include <array>
#include <new>

#include "control_ports.h"
#include "equalizer_plugin.h"

namespace {

using eq_plugin::EqualizerPlugin;
using eq_plugin::kControlPortCount;
using eq_plugin::kControlPorts;

// Stable for as long as the plugins keep their ports' meaning.
constexpr unsigned long kMonoUniqueId = 5931;
constexpr unsigned long kStereoUniqueId = 5932;

template <int Channels>
constexpr std::array<const char*, eq_plugin::PortCount(Channels)> PortNames() {
  std::array<const char*, eq_plugin::PortCount(Channels)> names{};
  for (std::uint32_t port = 0; port < kControlPortCount; ++port) {
    names[port] = kControlPorts[port].Name;
  }
  const std::uint32_t in = eq_plugin::FirstInputPort();
  const std::uint32_t out = eq_plugin::FirstOutputPort(Channels);
  if constexpr (Channels == 1) {
    names[in] = "In";
    names[out] = "Out";
  } else {
    names[in] = "In L";
    names[in + 1] = "In R";
    names[out] = "Out L";
    names[out + 1] = "Out R";
  }
  return names;
}

template <int Channels>
constexpr std::array<LADSPA_PortDescriptor, eq_plugin::PortCount(Channels)> PortDescriptors() {
  std::array<LADSPA_PortDescriptor, eq_plugin::PortCount(Channels)> kinds{};
  for (std::uint32_t port = 0; port < kinds.size(); ++port) {
    if (port < kControlPortCount) {
      kinds[port] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
    } else if (port < eq_plugin::FirstOutputPort(Channels)) {
      kinds[port] = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
    } else {
      kinds[port] = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
    }
  }
  return kinds;
}

// LADSPA names a default only as a point of the range (ends, quarters,
// middle) or as 0, 1, 100 or 440: for -16..+16 dB, +6 is none of them, so
// the preamp's default here is 0 dB (the LV2 plugins say +6 dB).
constexpr LADSPA_PortRangeHint HintFor(const eq_plugin::ControlPort& control) {
  if (control.Toggled) {
    return {
        LADSPA_HINT_TOGGLED | (control.Default > 0 ? LADSPA_HINT_DEFAULT_1 : LADSPA_HINT_DEFAULT_0),
        0, 0};
  }
  return {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER |
              LADSPA_HINT_DEFAULT_0,
          control.Minimum, control.Maximum};
}

template <int Channels>
constexpr std::array<LADSPA_PortRangeHint, eq_plugin::PortCount(Channels)> PortHints() {
  std::array<LADSPA_PortRangeHint, eq_plugin::PortCount(Channels)> hints{};
  for (std::uint32_t port = 0; port < kControlPortCount; ++port) {
    hints[port] = HintFor(kControlPorts[port]);
  }
  return hints;
}

template <int Channels>
struct Ports {
  static constexpr auto kNames = PortNames<Channels>();
  static constexpr auto kDescriptors = PortDescriptors<Channels>();
  static constexpr auto kHints = PortHints<Channels>();
};

template <int Channels>
LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long rate) {
  const auto rateHz = static_cast<double>(rate);
  if (!EqualizerPlugin::RateUsable(rateHz)) return nullptr;
  return new (std::nothrow)
      EqualizerPlugin(Channels, rateHz, Channels == 1 ? "LADSPA eq10_mono" : "LADSPA eq10_stereo");
}

EqualizerPlugin& PluginOf(LADSPA_Handle handle) {
  return *static_cast<EqualizerPlugin*>(handle);
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
  PluginOf(handle).ConnectPort(static_cast<std::uint32_t>(port), data);
}

void Activate(LADSPA_Handle handle) {
  PluginOf(handle).Activate();
}

void Run(LADSPA_Handle handle, unsigned long frames) {
  PluginOf(handle).Run(static_cast<std::uint32_t>(frames));
}

void Deactivate(LADSPA_Handle handle) {
  PluginOf(handle).Deactivate();
}

void Cleanup(LADSPA_Handle handle) {
  delete &PluginOf(handle);
}

template <int Channels>
constexpr LADSPA_Descriptor DescriptorFor(unsigned long uniqueId, const char* label,
                                          const char* name) {
  return {
      uniqueId,
      label,
      LADSPA_PROPERTY_HARD_RT_CAPABLE,
      name,
      "DizuvUzivaz",
      "None",
      eq_plugin::PortCount(Channels),
      Ports<Channels>::kDescriptors.data(),
      Ports<Channels>::kNames.data(),
      Ports<Channels>::kHints.data(),
      nullptr,
      &Instantiate<Channels>,
      &ConnectPort,
      &Activate,
      &Run,
      nullptr,
      nullptr,
      &Deactivate,
      &Cleanup,
  };
}

constexpr LADSPA_Descriptor kDescriptors[] = {
    DescriptorFor<1>(kMonoUniqueId, "eq10_mono", "DizuvUzivaz 10-band equalizer (mono)"),
    DescriptorFor<2>(kStereoUniqueId, "eq10_stereo", "DizuvUzivaz 10-band equalizer (stereo)"),
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(
    unsigned long index) {
  return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
