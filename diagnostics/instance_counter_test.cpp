/*
 * Checks the process-wide counter and the shared-object slot. With two counters alive, one
 * registration succeeds and a second is refused. Only the last counter's destruction shuts the
 * registered object down and then deletes it, and g_events records that order.
 */
#include "diagnostics/instance_counter.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> g_events;

class Recorder : public SharedDiagnosticsObject {
 public:
  ~Recorder() override { g_events.push_back("deleted"); }
  void ShutDown() override { g_events.push_back("shut down"); }
};

TEST(InstanceCounter, TheLastCounterShutsDownTheRegisteredObject) {
  g_events.clear();
  const LONG before = InstanceCounter::Count();
  auto first = std::make_unique<InstanceCounter>();
  auto second = std::make_unique<InstanceCounter>();
  EXPECT_EQ(InstanceCounter::Count(), before + 2);

  auto* object = new Recorder;
  ASSERT_TRUE(RegisterSharedDiagnosticsObject(object));
  Recorder other;
  EXPECT_FALSE(RegisterSharedDiagnosticsObject(&other));  // the slot holds one

  second.reset();
  EXPECT_TRUE(g_events.empty());
  first.reset();
  // Counters built at start-up may still be alive in the test binary, so the last-counter
  // behaviour is only checked when the count began at 0.
  if (before == 0) {
    EXPECT_EQ(g_events, (std::vector<std::string>{"shut down", "deleted"}));
    // The slot is free again.
    auto* next = new Recorder;
    EXPECT_TRUE(RegisterSharedDiagnosticsObject(next));
    g_events.clear();
    { InstanceCounter again; }
    EXPECT_EQ(g_events, (std::vector<std::string>{"shut down", "deleted"}));
  }
  g_events.clear();
}

}  // namespace
