// Minimal hosts for the built plugins, loaded as a host loads them (dlopen
// and the format's entry point): one LADSPA or LV2 instance with its control
// values, its audio buffers and, for LV2, optionally a worker of the host's.
#pragma once

#include <lv2/worker/worker.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_ports.h"

struct _LADSPA_Descriptor;

namespace plugin_test {

// The control values a host starts from: the ports' defaults, with the
// preamp at +6 dB as the LV2 plugins have it.
std::vector<float> DefaultControls();

// Stereo audio buffers of `frames` frames.
struct StereoBlock {
  explicit StereoBlock(std::uint32_t frames)
      : In{std::vector<float>(frames), std::vector<float>(frames)},
        Out{std::vector<float>(frames), std::vector<float>(frames)} {}
  std::vector<float> In[2], Out[2];
  float Peak() const;  // the outputs' largest magnitude
};

class LadspaStereo {
 public:
  LadspaStereo(const std::string& file, double rate);
  ~LadspaStereo();
  std::vector<float> Controls = DefaultControls();
  void Activate();
  void Run(StereoBlock& block);  // connects every port, then runs
  // The same on buffers of the caller's, which may be shared (in place).
  void Run(float* const in[2], float* const out[2], std::uint32_t frames);

 private:
  void* library_ = nullptr;
  const _LADSPA_Descriptor* descriptor_ = nullptr;
  void* handle_ = nullptr;
  bool active_ = false;
};

// The LV2 stereo plugin with, when `withWorker`, the worker feature: a
// thread of the host's runs the work it is given, and its answers are handed
// back before the next run, as hosts do.
class Lv2Stereo {
 public:
  Lv2Stereo(const std::string& binary, double rate, bool withWorker);
  ~Lv2Stereo();
  std::vector<float> Controls = DefaultControls();
  // The ten level outputs, which each run writes; -1 until the first.
  std::vector<float> Levels = std::vector<float>(10, -1.0f);
  void Activate();
  void Deactivate();
  void Run(StereoBlock& block);
  void Run(float* const in[2], float* const out[2], std::uint32_t frames);
  int WorkScheduled() const;  // requests the plugin made
  int WorkDone() const;
  // While held, requests are taken but not worked on: a worker that never
  // answers, as a busy or stalled host's may.
  void HoldWork(bool held);

 private:
  static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle self, std::uint32_t size,
                                    const void* data);
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle self, std::uint32_t size,
                                   const void* data);
  void WorkerMain();

  void* library_ = nullptr;
  const struct LV2_Descriptor* descriptor_ = nullptr;
  void* handle_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  LV2_Worker_Schedule schedule_{};
  bool active_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::uint8_t>> requests_, responses_;
  bool stopping_ = false;
  bool held_ = false;
  int workScheduled_ = 0;
  int workDone_ = 0;
  std::thread thread_;
};

}  // namespace plugin_test
