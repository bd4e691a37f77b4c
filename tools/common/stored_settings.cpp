#include "stored_settings.h"

#include <cerrno>
#include <cstring>

#include "settings_writer.h"
#include "store_diagnosis.h"
#include "system.h"

namespace eq_tools {

using settings_writer::StorePart;

StoredValue ReadStoredValue() {
  StoredValue value;
  // Room for a whole record only: a longer value is refused without a byte
  // of it read, and its length comes back.
  std::vector<std::uint8_t> buffer(EQ_SETTINGS_SIZE);
  std::size_t length = 0;
  const int error = settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length);
  if (error == ENOENT) return value;
  value.Length = length;
  if (error == kValueTooLongError) {
    value.State = StoredValue::kLong;
    return value;
  }
  if (error != 0) {
    value.State = StoredValue::kUnreadable;
    value.Error = error;
    value.Length = 0;
    return value;
  }
  buffer.resize(length);
  value.Bytes = std::move(buffer);
  value.State = length == EQ_SETTINGS_SIZE ? StoredValue::kWhole : StoredValue::kShort;
  return value;
}

EQ_Settings EngineView(const StoredValue& value) {
  EQ_Settings settings{};
  if (value.State == StoredValue::kWhole || value.State == StoredValue::kShort) {
    std::memcpy(&settings, value.Bytes.data(), value.Bytes.size());
  }
  return settings;
}

void SetLevels(EQ_Settings* settings, bool on, std::int32_t preampDb,
               const std::int32_t (&bandDb)[EQ_BAND_COUNT]) {
  settings->Enabled = on ? 1 : 0;
  settings->PreampDb = preampDb;
  std::memcpy(settings->BandDb, bandDb, sizeof settings->BandDb);
}

std::string DescribeProblem(const StoredValue& value) {
  const std::string length = std::to_string(value.Length);
  switch (value.State) {
    case StoredValue::kWhole:
      return "";
    case StoredValue::kMissing: {
      const std::string path = StorePathOf(StorePart::kValue);
      return "no settings value is stored" + (path.empty() ? "" : " at " + path);
    }
    case StoredValue::kShort:
      return "the stored value is " + length +
             " bytes, not 56: the engine takes it as the front of the record";
    case StoredValue::kLong:
      return "the stored value is too long (" + length + " bytes, not 56): the engine refuses it";
    case StoredValue::kUnreadable:
      break;
  }
  return "the stored value cannot be read: " + DescribeStoreFailure(StorePart::kValue, value.Error);
}

std::string DescribeStart(const StoredValue& value) {
  switch (value.State) {
    case StoredValue::kShort:
      return DescribeProblem(value) + "; starting from that";
    case StoredValue::kLong:
      return DescribeProblem(value) +
             "; replacing it, and what this does not set comes from the defaults (all zero: "
             "off, 0 dB)";
    case StoredValue::kMissing:
    case StoredValue::kWhole:
    case StoredValue::kUnreadable:
      break;
  }
  return "";
}

std::string LockForChange(settings_writer::ChangeLock& lock) {
  if (const int error = lock.Acquire(); error != 0) {
    return "cannot take the store's change lock: " +
           DescribeStoreFailure(StorePart::kChangeLock, error);
  }
  return "";
}

std::string StoreBytesAndSignal(const std::vector<std::uint8_t>& bytes) {
  char temporaryName[settings_writer::kTemporaryNameRoom];
  if (const int error =
          settings_writer::WriteSettingsValue(bytes.data(), bytes.size(), temporaryName);
      error != 0) {
    // The file that failed is the new copy beside the value, when it was
    // that one, not the value itself, which is as it was.
    const std::string value = StorePathOf(StorePart::kValue);
    if (temporaryName[0] != '\0' && !value.empty()) {
      return "cannot write the settings value: " + value.substr(0, value.rfind('/') + 1) +
             temporaryName + ": " + SystemErrorText(error);
    }
    return "cannot write the settings value: " + DescribeStoreFailure(StorePart::kValue, error);
  }
  // Raised only after the new value is in place, so that the engine reads it.
  if (const int error = settings_writer::RaiseChangeSignal(); error != 0) {
    return "the settings value was written, but the change signal could not be raised: " +
           DescribeStoreFailure(StorePart::kChangeSignal, error);
  }
  return "";
}

std::string StoreAndSignal(const EQ_Settings& settings) {
  std::vector<std::uint8_t> bytes(sizeof settings);
  std::memcpy(bytes.data(), &settings, sizeof settings);
  return StoreBytesAndSignal(bytes);
}

}  // namespace eq_tools
