// A host's view of a plugin's presets through lilv, the library LV2 hosts
// load presets with: for each preset it finds for PLUGIN_URI, a line
//   LABEL<TAB>URI<TAB>symbol=value symbol=value ...
// with the port values that restoring it sets, in the order lilv gives them.
//   lv2_preset_values PLUGIN_URI    (the bundle found through LV2_PATH)
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The URID map a state needs: numbers from 1 in the order URIs are first seen.
struct UridMap {
  std::vector<std::string> Uris;

  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& self = *static_cast<UridMap*>(handle);
    for (std::size_t i = 0; i < self.Uris.size(); ++i) {
      if (self.Uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    self.Uris.emplace_back(uri);
    return static_cast<LV2_URID>(self.Uris.size());
  }
};

struct Restored {
  UridMap* Urids;
  std::string Values;
  bool Failed = false;
};

void SetValue(const char* symbol, void* userData, const void* value, std::uint32_t size,
              std::uint32_t type) {
  auto& restored = *static_cast<Restored*>(userData);
  UridMap& urids = *restored.Urids;
  double number = 0;
  if (type == UridMap::Map(&urids, LV2_ATOM__Float) && size == sizeof(float)) {
    number = *static_cast<const float*>(value);
  } else if (type == UridMap::Map(&urids, LV2_ATOM__Double) && size == sizeof(double)) {
    number = *static_cast<const double*>(value);
  } else if (type == UridMap::Map(&urids, LV2_ATOM__Int) && size == sizeof(std::int32_t)) {
    number = *static_cast<const std::int32_t*>(value);
  } else {
    std::fprintf(stderr, "lv2_preset_values: port %s has a value of an unknown type\n", symbol);
    restored.Failed = true;
    return;
  }
  if (!restored.Values.empty()) restored.Values += ' ';
  restored.Values += std::string(symbol) + "=" + std::to_string(number);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lv2_preset_values PLUGIN_URI\n");
    return 2;
  }
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* pluginUri = lilv_new_uri(world, argv[1]);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
  if (plugin == nullptr) {
    std::fprintf(stderr, "lv2_preset_values: no plugin %s\n", argv[1]);
    return 1;
  }
  UridMap urids;
  LV2_URID_Map map = {&urids, &UridMap::Map};
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
  int status = 0;
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    lilv_world_load_resource(world, preset);
    LilvState* state = lilv_state_new_from_world(world, &map, preset);
    if (state == nullptr) {
      std::fprintf(stderr, "lv2_preset_values: %s does not load\n", lilv_node_as_uri(preset));
      status = 1;
      continue;
    }
    Restored restored{&urids, {}};
    // As a host restores a preset without an instance of its own at hand:
    // the port values only, through the callback.
    lilv_state_restore(state, nullptr, &SetValue, &restored, 0, nullptr);
    const char* label = lilv_state_get_label(state);
    std::printf("%s\t%s\t%s\n", label != nullptr ? label : "", lilv_node_as_uri(preset),
                restored.Values.c_str());
    if (restored.Failed) status = 1;
    lilv_state_free(state);
  }
  lilv_nodes_free(presets);
  lilv_node_free(presetClass);
  lilv_node_free(pluginUri);
  lilv_world_free(world);
  return status;
}
