// What the built LADSPA object tells a host about each control port, as a
// host reads it (the range hint's default, bounds and kind), against the
// ports' table. The LV2 Turtle is compared with the LADSPA object by the
// lv2info host test, so all three say the same.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>

#include <optional>
#include <string>

#include "control_ports.h"

namespace {

// The default a host takes from a hint, by ladspa.h's rules; none when the
// hint names none.
std::optional<float> DefaultOf(const LADSPA_PortRangeHint& hint) {
  const float low = hint.LowerBound, high = hint.UpperBound;
  switch (hint.HintDescriptor & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM:
      return low;
    case LADSPA_HINT_DEFAULT_LOW:
      return low * 0.75f + high * 0.25f;
    case LADSPA_HINT_DEFAULT_MIDDLE:
      return low * 0.5f + high * 0.5f;
    case LADSPA_HINT_DEFAULT_HIGH:
      return low * 0.25f + high * 0.75f;
    case LADSPA_HINT_DEFAULT_MAXIMUM:
      return high;
    case LADSPA_HINT_DEFAULT_0:
      return 0.0f;
    case LADSPA_HINT_DEFAULT_1:
      return 1.0f;
    case LADSPA_HINT_DEFAULT_100:
      return 100.0f;
    case LADSPA_HINT_DEFAULT_440:
      return 440.0f;
    default:
      return std::nullopt;
  }
}

TEST(PluginPorts, EachLadspaControlStatesTheTablesDefaultRangeAndKind) {
  void* library = dlopen(EQ_TEST_LADSPA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto entry =
      reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
  ASSERT_NE(entry, nullptr);
  int plugins = 0;
  for (unsigned long index = 0; const LADSPA_Descriptor* plugin = entry(index); ++index) {
    ++plugins;
    for (std::uint32_t port = 0; port < eq_plugin::kControlPortCount; ++port) {
      const eq_plugin::ControlPort& expected = eq_plugin::kControlPorts[port];
      const LADSPA_PortRangeHint& hint = plugin->PortRangeHints[port];
      SCOPED_TRACE(std::string(plugin->Label) + ", port " + std::to_string(port) + " (" +
                   expected.Name + ")");
      EXPECT_STREQ(plugin->PortNames[port], expected.Name);
      EXPECT_EQ(plugin->PortDescriptors[port], LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL);
      // LADSPA names no default of +6 dB in -16..+16 dB: the preamp's is 0 dB,
      // as the plugins' page says.
      const float wanted = port == eq_plugin::kPreampPort ? 0.0f : expected.Default;
      EXPECT_EQ(DefaultOf(hint), std::optional<float>(wanted));
      const bool toggled = (hint.HintDescriptor & LADSPA_HINT_TOGGLED) != 0;
      EXPECT_EQ(toggled, expected.Toggled);
      if (!expected.Toggled) {
        const LADSPA_PortRangeHintDescriptor bounded =
            LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER;
        EXPECT_EQ(hint.HintDescriptor & bounded, bounded);
        EXPECT_EQ(hint.LowerBound, expected.Minimum);
        EXPECT_EQ(hint.UpperBound, expected.Maximum);
      }
    }
  }
  EXPECT_EQ(plugins, 2);
  dlclose(library);
}

}  // namespace
