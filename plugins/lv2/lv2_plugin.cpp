// The LV2 face of the equalizer: the same two plugins as the LADSPA object,
// over the same instance core, with ten output controls more that show the
// output's meter levels. Ports, ranges and units are stated in the bundle's
// Turtle. Where the host offers the worker extension the settings
// store is polled in the host's worker; otherwise on a thread of the
// instance's own.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <new>

#include "equalizer_plugin.h"

namespace {

using eq_plugin::EqualizerPlugin;

#define EQ_LV2_PREFIX "urn:dizuvuzivaz:plugins:"

// What the host's worker carries: nothing but the request itself.
constexpr std::uint32_t kPollMessage = 0x504F4C4C;

struct Instance {
  EqualizerPlugin plugin;
  const LV2_Worker_Schedule* schedule;
  // The ten level outputs follow the ports both formats share.
  const std::uint32_t firstLevelPort;

  Instance(int channels, double rate, const LV2_Worker_Schedule* hostSchedule)
      : plugin(channels, rate, channels == 1 ? "LV2 eq10_mono" : "LV2 eq10_stereo",
               hostSchedule != nullptr ? &Schedule : nullptr, this),
        schedule(hostSchedule),
        firstLevelPort(eq_plugin::PortCount(channels)) {}

  static bool Schedule(void* context) {
    const LV2_Worker_Schedule* worker = static_cast<Instance*>(context)->schedule;
    return worker->schedule_work(worker->handle, sizeof kPollMessage, &kPollMessage) ==
           LV2_WORKER_SUCCESS;
  }
};

Instance& InstanceOf(LV2_Handle handle) {
  return *static_cast<Instance*>(handle);
}

template <int Channels>
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  if (!EqualizerPlugin::RateUsable(rate)) return nullptr;
  const LV2_Worker_Schedule* schedule = nullptr;
  for (const LV2_Feature* const* feature = features; feature != nullptr && *feature != nullptr;
       ++feature) {
    if (std::strcmp((*feature)->URI, LV2_WORKER__schedule) == 0) {
      schedule = static_cast<const LV2_Worker_Schedule*>((*feature)->data);
    }
  }
  return new (std::nothrow) Instance(Channels, rate, schedule);
}

void ConnectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  Instance& instance = InstanceOf(handle);
  if (port >= instance.firstLevelPort) {
    instance.plugin.ConnectLevelPort(port - instance.firstLevelPort, static_cast<float*>(data));
  } else {
    instance.plugin.ConnectPort(port, static_cast<float*>(data));
  }
}

void Activate(LV2_Handle handle) {
  InstanceOf(handle).plugin.Activate();
}

void Run(LV2_Handle handle, std::uint32_t frames) {
  InstanceOf(handle).plugin.Run(frames);
}

void Deactivate(LV2_Handle handle) {
  InstanceOf(handle).plugin.Deactivate();
}

void Cleanup(LV2_Handle handle) {
  delete &InstanceOf(handle);
}

LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, std::uint32_t, const void*) {
  // Only one work call runs at a time, so the poll has one producer.
  InstanceOf(handle).plugin.PollStore();
  return respond(respondHandle, sizeof kPollMessage, &kPollMessage);
}

LV2_Worker_Status WorkResponse(LV2_Handle handle, std::uint32_t, const void*) {
  InstanceOf(handle).plugin.StorePollAnswered();
  return LV2_WORKER_SUCCESS;
}

constexpr LV2_Worker_Interface kWorkerInterface = {&Work, &WorkResponse, nullptr};

const void* ExtensionData(const char* uri) {
  return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &kWorkerInterface : nullptr;
}

constexpr LV2_Descriptor kDescriptors[] = {
    {EQ_LV2_PREFIX "eq10_mono", &Instantiate<1>, &ConnectPort, &Activate, &Run, &Deactivate,
     &Cleanup, &ExtensionData},
    {EQ_LV2_PREFIX "eq10_stereo", &Instantiate<2>, &ConnectPort, &Activate, &Run, &Deactivate,
     &Cleanup, &ExtensionData},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
