// Interning known texts: the atom table beside a std::unordered_set<std::string> under a
// mutex, on the same texts and thread counts.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Core/String/StringAtom.h"

namespace {

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 1000; i++) t.push_back("u_program_param_" + std::to_string(i * 7919));
    return t;
  }();
  return texts;
}

void BM_StringAtomIntern(benchmark::State& state) {
  const auto& texts = Texts();
  // Interns the texts before timing starts, so the loop measures lookups of known texts, not
  // insertions.
  for (const auto& t : texts) Oryol::StringAtom warm(t);
  // Gives threads different starting texts: thread 3 begins at 393.
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    Oryol::StringAtom atom(texts[i++ % texts.size()].c_str());
    benchmark::DoNotOptimize(atom.Entry());
  }
  state.SetItemsProcessed(state.iterations());
}

std::mutex setMutex;
std::unordered_set<std::string> internSet;

// The returned address stays valid as the set grows, since unordered_set does not move its
// elements on rehash. emplace has to build a std::string from text even when it is already stored,
// a cost the atom table's lookup does not have.
const std::string* InternInSet(const char* text) {
  std::lock_guard<std::mutex> lock(setMutex);
  return &*internSet.emplace(text).first;
}

void BM_UnorderedSetIntern(benchmark::State& state) {
  const auto& texts = Texts();
  for (const auto& t : texts) InternInSet(t.c_str());
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    benchmark::DoNotOptimize(InternInSet(texts[i++ % texts.size()].c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}

// Measured in wall time, so waiting for the mutex counts.
BENCHMARK(BM_StringAtomIntern)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_UnorderedSetIntern)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
