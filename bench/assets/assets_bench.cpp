// How long one request for the page's root takes: lookup, decoding and completing the policy.
#include <benchmark/benchmark.h>

#include "asset_table.hpp"
#include "framework/asset_serving.hpp"

namespace {

framework::SecuritySettings page_security() {
  framework::SecuritySettings security;
  security.csp = "default-src 'self' ipc: ipc://localhost; img-src 'self' data: asset: asset://localhost";
  return security;
}

void serve_root(benchmark::State& state) {
  // The table is built once, outside the timed loop, so each iteration measures only serving the
  // request.
  const auto table = ravolen::make_asset_table();
  const auto security = page_security();
  for (auto _ : state) {
    // Each iteration passes the page policy, which is completed separately for every HTML answer,
    // so the loop includes that cost.
    auto response = framework::serve_app_request("app://localhost/", *table, security);
    // DoNotOptimize keeps the compiler from discarding the unused response and skipping the work.
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(serve_root);

void serve_style_sheet(benchmark::State& state) {
  const auto table = ravolen::make_asset_table();
  const auto security = page_security();
  for (auto _ : state) {
    // A style sheet rather than markup, to compare with serve_root's HTML answer.
    auto response = framework::serve_app_request("app://localhost/assets/app-CXT7oK3j.css", *table, security);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(serve_style_sheet);

void fetch_markup(benchmark::State& state) {
  const auto table = ravolen::make_asset_table();
  for (auto _ : state) {
    // fetch_asset returns the whole decoded file, so this times lookup and decoding without
    // headers or policy.
    auto bytes = table->fetch_asset("/index.html");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(fetch_markup);

}  // namespace

BENCHMARK_MAIN();
