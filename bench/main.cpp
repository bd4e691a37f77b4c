// eq_bench: the signal path's speed, with the static memory that the engine
// and the meter hold shown in the run's context (console header and JSON).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "engine_state.h"
#include "filter_tables.h"
#include "meter_tables.h"

namespace eq_bench {
void RegisterFilterBankBenchmarks();
void RegisterProcessBenchmarks();
}  // namespace eq_bench

namespace {

void AddBytes(const char* name, std::size_t bytes) {
  benchmark::AddCustomContext(std::string("bytes ") + name, std::to_string(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The engine instance (the devices' record and the clean arithmetic's
  // fields after it) and every table; nothing else is static, and nothing
  // is allocated.
  AddBytes("EQ_State", sizeof(EQ_State));
  AddBytes("EQ_State device record", offsetof(EQ_State, Arithmetic));
  AddBytes("GainTableQ27", sizeof GainTableQ27);
  AddBytes("BandCoefficientSets", sizeof BandCoefficientSets);
  AddBytes("CosTableQ14", sizeof CosTableQ14);
  AddBytes("MeterBinRows", sizeof MeterBinRows);
  AddBytes("MeterScratch", sizeof MeterScratch);
  eq_bench::RegisterFilterBankBenchmarks();
  eq_bench::RegisterProcessBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
