// Decoding cost of the embedded web interface: every page request decodes its
// file anew, so the main bundle's decode time is what a window pays for its
// largest script on each load.

#include <benchmark/benchmark.h>

#include <string>

#include "framework/asset_table.hpp"

namespace {

using qv::framework::AssetTable;

// The main bundle: the largest script under /assets/ whose name starts with
// "index-".
std::string main_bundle_key(const AssetTable& table) {
  std::string best;
  std::size_t best_size = 0;
  for (const auto& file : table.record().files) {
    if (file.key.starts_with("/assets/index-") && file.key.ends_with(".js") && file.plain_size >= best_size) {
      best = file.key;
      best_size = file.plain_size;
    }
  }
  return best;
}

void get_key(benchmark::State& state, const AssetTable& table, const std::string& key) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = table.get(key);
    if (!file) {
      state.SkipWithError(("missing " + key).c_str());
      return;
    }
    bytes = file->size();
    benchmark::DoNotOptimize(file->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["plain_bytes"] = static_cast<double>(bytes);
}

void BM_GetMainBundle(benchmark::State& state) {
  static const AssetTable table(qv::framework::embedded_asset_record());
  static const std::string key = main_bundle_key(table);
  get_key(state, table, key);
}
BENCHMARK(BM_GetMainBundle)->Unit(benchmark::kMillisecond);

void BM_GetPage(benchmark::State& state) {
  static const AssetTable table(qv::framework::embedded_asset_record());
  get_key(state, table, "/index.html");
}
BENCHMARK(BM_GetPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
