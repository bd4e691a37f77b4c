#include "plugin_hosts.h"

#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace plugin_test {
namespace {

void* Open(const std::string& file) {
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error("dlopen " + file + ": " + dlerror());
  return library;
}

}  // namespace

std::vector<float> DefaultControls() {
  std::vector<float> controls;
  for (const eq_plugin::ControlPort& port : eq_plugin::kControlPorts)
    controls.push_back(port.Default);
  return controls;
}

float StereoBlock::Peak() const {
  float peak = 0;
  for (const auto& channel : Out) {
    for (const float sample : channel) peak = std::fmax(peak, std::fabs(sample));
  }
  return peak;
}

LadspaStereo::LadspaStereo(const std::string& file, double rate) : library_(Open(file)) {
  auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library_, "ladspa_descriptor"));
  if (entry == nullptr) throw std::runtime_error("no ladspa_descriptor in " + file);
  for (unsigned long index = 0; const LADSPA_Descriptor* d = entry(index); ++index) {
    if (std::strcmp(d->Label, "eq10_stereo") == 0) descriptor_ = d;
  }
  if (descriptor_ == nullptr) throw std::runtime_error("no eq10_stereo in " + file);
  handle_ = descriptor_->instantiate(descriptor_, static_cast<unsigned long>(rate));
  if (handle_ == nullptr) throw std::runtime_error("eq10_stereo did not instantiate");
}

LadspaStereo::~LadspaStereo() {
  if (active_) descriptor_->deactivate(handle_);
  descriptor_->cleanup(handle_);
  dlclose(library_);
}

void LadspaStereo::Activate() {
  for (std::uint32_t port = 0; port < eq_plugin::kControlPortCount; ++port) {
    descriptor_->connect_port(handle_, port, &Controls[port]);
  }
  descriptor_->activate(handle_);
  active_ = true;
}

void LadspaStereo::Run(StereoBlock& block) {
  float* const in[2] = {block.In[0].data(), block.In[1].data()};
  float* const out[2] = {block.Out[0].data(), block.Out[1].data()};
  Run(in, out, static_cast<std::uint32_t>(block.In[0].size()));
}

void LadspaStereo::Run(float* const in[2], float* const out[2], std::uint32_t frames) {
  const std::uint32_t inPort = eq_plugin::FirstInputPort();
  const std::uint32_t outPort = eq_plugin::FirstOutputPort(2);
  for (std::uint32_t port = 0; port < eq_plugin::kControlPortCount; ++port) {
    descriptor_->connect_port(handle_, port, &Controls[port]);
  }
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    descriptor_->connect_port(handle_, inPort + channel, in[channel]);
    descriptor_->connect_port(handle_, outPort + channel, out[channel]);
  }
  descriptor_->run(handle_, frames);
}

Lv2Stereo::Lv2Stereo(const std::string& binary, double rate, bool withWorker)
    : library_(Open(binary)) {
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library_, "lv2_descriptor"));
  if (entry == nullptr) throw std::runtime_error("no lv2_descriptor in " + binary);
  for (std::uint32_t index = 0; const LV2_Descriptor* d = entry(index); ++index) {
    if (std::strcmp(d->URI, "urn:dizuvuzivaz:plugins:eq10_stereo") == 0) descriptor_ = d;
  }
  if (descriptor_ == nullptr) throw std::runtime_error("no eq10_stereo in " + binary);
  schedule_ = {this, &Lv2Stereo::Schedule};
  const LV2_Feature scheduleFeature = {LV2_WORKER__schedule, &schedule_};
  const LV2_Feature* withSchedule[] = {&scheduleFeature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  handle_ = descriptor_->instantiate(descriptor_, rate, "", withWorker ? withSchedule : none);
  if (handle_ == nullptr) throw std::runtime_error("eq10_stereo did not instantiate");
  if (withWorker) {
    worker_ = static_cast<const LV2_Worker_Interface*>(
        descriptor_->extension_data(LV2_WORKER__interface));
    if (worker_ == nullptr) throw std::runtime_error("eq10_stereo has no worker interface");
    thread_ = std::thread(&Lv2Stereo::WorkerMain, this);
  }
}

Lv2Stereo::~Lv2Stereo() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  if (active_) descriptor_->deactivate(handle_);
  descriptor_->cleanup(handle_);
  dlclose(library_);
}

void Lv2Stereo::Activate() {
  descriptor_->activate(handle_);
  active_ = true;
}

void Lv2Stereo::Deactivate() {
  descriptor_->deactivate(handle_);
  active_ = false;
}

void Lv2Stereo::Run(StereoBlock& block) {
  float* const in[2] = {block.In[0].data(), block.In[1].data()};
  float* const out[2] = {block.Out[0].data(), block.Out[1].data()};
  Run(in, out, static_cast<std::uint32_t>(block.In[0].size()));
}

void Lv2Stereo::Run(float* const in[2], float* const out[2], std::uint32_t frames) {
  if (worker_ != nullptr) {
    std::deque<std::vector<std::uint8_t>> answers;
    {
      std::lock_guard lock(mutex_);
      answers.swap(responses_);
    }
    for (const auto& answer : answers) {
      worker_->work_response(handle_, static_cast<std::uint32_t>(answer.size()), answer.data());
    }
  }
  for (std::uint32_t port = 0; port < eq_plugin::kControlPortCount; ++port) {
    descriptor_->connect_port(handle_, port, &Controls[port]);
  }
  const std::uint32_t inPort = eq_plugin::FirstInputPort();
  const std::uint32_t outPort = eq_plugin::FirstOutputPort(2);
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    descriptor_->connect_port(handle_, inPort + channel, in[channel]);
    descriptor_->connect_port(handle_, outPort + channel, out[channel]);
  }
  // The level outputs follow the audio ports.
  for (std::uint32_t band = 0; band < Levels.size(); ++band) {
    descriptor_->connect_port(handle_, eq_plugin::PortCount(2) + band, &Levels[band]);
  }
  descriptor_->run(handle_, frames);
}

int Lv2Stereo::WorkScheduled() const {
  std::lock_guard lock(mutex_);
  return workScheduled_;
}

int Lv2Stereo::WorkDone() const {
  std::lock_guard lock(mutex_);
  return workDone_;
}

void Lv2Stereo::HoldWork(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  wake_.notify_all();
}

LV2_Worker_Status Lv2Stereo::Schedule(LV2_Worker_Schedule_Handle self, std::uint32_t size,
                                      const void* data) {
  auto& host = *static_cast<Lv2Stereo*>(self);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  {
    std::lock_guard lock(host.mutex_);
    host.requests_.emplace_back(bytes, bytes + size);
    ++host.workScheduled_;
  }
  host.wake_.notify_all();
  return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Stereo::Respond(LV2_Worker_Respond_Handle self, std::uint32_t size,
                                     const void* data) {
  auto& host = *static_cast<Lv2Stereo*>(self);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::lock_guard lock(host.mutex_);
  host.responses_.emplace_back(bytes, bytes + size);
  return LV2_WORKER_SUCCESS;
}

void Lv2Stereo::WorkerMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (!held_ && !requests_.empty()); });
    if (stopping_) return;
    std::vector<std::uint8_t> request = std::move(requests_.front());
    requests_.pop_front();
    lock.unlock();
    worker_->work(handle_, &Lv2Stereo::Respond, this, static_cast<std::uint32_t>(request.size()),
                  request.data());
    lock.lock();
    ++workDone_;
  }
}

}  // namespace plugin_test
