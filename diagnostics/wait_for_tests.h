// Test support: waits for a condition that another thread brings about,
// looking every 10 ms, for at most two minutes of the steady clock: a limit
// that a slow, loaded machine does not reach while the condition is on its
// way. Returns whether it came true; a test asserts on that instead of
// sleeping for a guessed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < limit) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}
