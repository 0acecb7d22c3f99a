// test-labels: threads
// Two hosts creating instances on two threads at once, as a project that
// opens its tracks in parallel does: both first starts (no Settings.ini yet)
// and later ones, every instance with the kernel its settings ask for, read
// from the one table the module shares.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/entry.h"
#include "core/plugin.h"
#include "engine/interpolation_kernel.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

vst::VstIntPtr VELOSTRIN_VSTCALL parallelCreationHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32,
                                                      vst::VstIntPtr, void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// What one thread saw of the instances it created.
struct CreatedInstances {
  int created = 0;
  int missing = 0;
  std::vector<const float*> tables;
  int wrongKernels = 0;
};

void createAndClose(std::atomic<int>& ready, int rounds, const std::vector<float>& expected,
                    CreatedInstances& out) {
  ready.fetch_add(1);
  while (ready.load() < 2) std::this_thread::yield();
  for (int i = 0; i < rounds; ++i) {
    vst::AEffect* e = VSTPluginMain(parallelCreationHost);
    if (!e) {
      ++out.missing;
      continue;
    }
    ++out.created;
    const Plugin& p = *static_cast<const Plugin*>(e->object);
    const QualityState& q = p.quality;
    out.tables.push_back(q.sincTable);
    if (!q.sincTable || q.kernelSize + 2 != static_cast<int>(expected.size()) ||
        !std::equal(expected.begin(), expected.end(), q.sincTable))
      ++out.wrongKernels;
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
  }
}

TEST(InstanceThreads, TwoThreadsCreatingInstancesAtOnceEachGetTheSharedSettingsKernel) {
  TempHome home;
  const std::filesystem::path library = home.path() / "plugins" / "Velostrin.dll";
  std::filesystem::create_directories(library.parent_path());
  platform::setModuleFileNameOverride(library.string());
  // Windows has no per-test Documents folder: a first start there too.
  std::filesystem::remove(std::filesystem::path(platform::documentsFolder()) / "Velostrin" / "Settings.ini");

  InterpolationKernel k{};
  prepareInterpolationKernel(k, 4096, 0, 7, 1.0, 1, 10);  // the default Settings.ini's QUALITY line
  const std::vector<float> expected(k.sincTable, k.sincTable + k.kernelSize + 2);
  freeSincTable(k.sincTable);

  // First starts racing to write Settings.ini, then starts that read it.
  for (int pass = 0; pass < 2; ++pass) {
    CreatedInstances a, b;
    finishesWithin(120.0, "parallel instance creation", [&] {
      std::atomic<int> ready{0};
      std::thread first(createAndClose, std::ref(ready), 3, std::cref(expected), std::ref(a));
      std::thread second(createAndClose, std::ref(ready), 3, std::cref(expected), std::ref(b));
      first.join();
      second.join();
    });
    EXPECT_EQ(a.missing + b.missing, 0) << pass;
    EXPECT_EQ(a.wrongKernels + b.wrongKernels, 0) << pass;
    ASSERT_FALSE(a.tables.empty());
    for (const CreatedInstances* c : {&a, &b})
      for (const float* t : c->tables) EXPECT_EQ(t, a.tables.front()) << pass;
  }
  std::filesystem::remove(std::filesystem::path(platform::documentsFolder()) / "Velostrin" / "Settings.ini");
}

}  // namespace
}  // namespace velostrin::test
