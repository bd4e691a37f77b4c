// The three exported calls over the one engine instance: when the settings
// are read and tested for changes, and when the filter bank prepares and runs.
#include <cstring>

#include "engine_state.h"
#include "filter_bank.h"
#include "settings_store.h"

EQ_State EngineInstance;

namespace {

// Whether EQ_Init has run since load or since the last EQ_UnInit. Kept out of
// EQ_State so that clearing the instance still zeroes every byte of it. While
// closed, Stream is never dereferenced: it is null before the first EQ_Init
// and names a record the host may already have freed after EQ_UnInit.
bool EngineOpen = false;

// The arithmetic every cleared instance takes, outside EQ_State so that a
// selection outlives EQ_Init and EQ_UnInit; the build chooses the default.
#if defined(EQ_MODULE_ARITHMETIC_CLEAN) && EQ_MODULE_ARITHMETIC_CLEAN
EQ_Arithmetic EngineArithmetic = EQ_ARITHMETIC_CLEAN;
#else
EQ_Arithmetic EngineArithmetic = EQ_ARITHMETIC_DEVICE;
#endif

void ClearInstance(EQ_StreamParams* stream) {
  std::memset(&EngineInstance, 0, sizeof EngineInstance);
  EngineInstance.Stream = stream;
  EngineInstance.Arithmetic = EngineArithmetic;
}

bool StreamRecordAcceptable(const EQ_StreamParams& record) {
  return record.InBuffer != nullptr && record.OutBuffer != nullptr &&
         record.Channels <= EQ_MAX_CHANNELS && record.Channels >= 0 && record.InLength >= 0 &&
         record.RateIndex >= 0 && record.RateIndex < EQ_RATE_INDEX_COUNT &&
         record.Channels != 0;  // a frame count over zero channels would divide by zero
}

// The filter bank works through the record recorded at EQ_Init; when the host
// passes another one, the recorded one must pass the same checks, or the
// histories would be written past their slots and the tables read past their sets.
bool RecordedStreamUsable(const EQ_StreamParams* given) {
  const EQ_StreamParams* recorded = EngineInstance.Stream;
  return EngineOpen && recorded != nullptr &&
         (recorded == given || StreamRecordAcceptable(*recorded));
}

std::int32_t RefreshSettings() {
  switch (PollSettingsChanged()) {
    case -1:
      return EQ_ERR_CHANGE_SIGNAL;
    case 0:
      return EQ_OK;
    default:
      // The poll consumed the signal: a failed read waits for the next one
      // and leaves the coefficients built so far in use.
      if (!ReadSettings(EngineInstance.Settings)) return EQ_ERR_SETTINGS_READ;
      EngineInstance.FiltersReady = 0;
      return EQ_OK;
  }
}

}  // namespace

void SelectEngineArithmetic(EQ_Arithmetic arithmetic) {
  EngineArithmetic = arithmetic;
}

EQ_Arithmetic SelectedEngineArithmetic() {
  return EngineArithmetic;
}

extern "C" {

EQ_API std::int32_t EQ_CALL EQ_Init(EQ_StreamParams* stream) {
  ClearInstance(stream);
  EngineOpen = true;
  if (!OpenChangeSignal()) return EQ_ERR_INVALID;
  if (!ReadSettings(EngineInstance.Settings)) return EQ_ERR_INVALID;
  return EQ_OK;
}

EQ_API std::int32_t EQ_CALL EQ_Process(EQ_StreamParams* stream) {
  if (stream == nullptr || !StreamRecordAcceptable(*stream)) return EQ_ERR_INVALID;
  if (const std::int32_t status = RefreshSettings(); status != EQ_OK) return status;
  // Switched off, nothing reads the recorded record; switched on, the filter
  // bank is about to read it.
  if (EngineInstance.Settings.Enabled != 0 && !RecordedStreamUsable(stream)) {
    return EQ_ERR_INVALID;
  }
  if (const std::int32_t status = PrepareFilters(EngineInstance, EngineInstance.Settings);
      status != EQ_OK) {
    return status;
  }
  return RunFilters(EngineInstance);
}

EQ_API std::int32_t EQ_CALL EQ_UnInit(EQ_StreamParams* stream) {
  ClearInstance(stream);
  EngineOpen = false;
  CloseChangeSignal();
  return EQ_OK;
}

}  // extern "C"
