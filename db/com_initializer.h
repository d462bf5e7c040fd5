// A scoped COM apartment for the calling thread.
//
// ComInitializer enters a COM apartment on the calling thread for a scope
// (CoInitializeEx) and leaves it on Uninitialize or destruction. Asked to
// throw, a failed initialisation throws init_exception with the HRESULT.
// Every thread that uses the database layer's ADO objects holds one.
//
//   ComInitializer com(COINIT_MULTITHREADED, false, false);
//
// Thread safety: an initialiser belongs to the thread that made it.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/apartment.h"

// The failure of ComInitializer::Initialize, with its HRESULT.
class init_exception : public std::runtime_error {
 public:
  init_exception(const std::string& message, HRESULT hr) : std::runtime_error(message), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

class ComInitializer {
 public:
  // Unless deferred, Initialize(model, throwOnError).
  ComInitializer(DWORD model, bool deferred, bool throwOnError);
  // Uninitialize().
  ~ComInitializer();
  ComInitializer(const ComInitializer&) = delete;
  ComInitializer& operator=(const ComInitializer&) = delete;

  // Nothing when already initialised with `model`. Otherwise CoInitializeEx:
  // S_OK and S_FALSE initialise (balancing a call held before); a failure
  // changes nothing (an object not initialised stays so, a held call stays
  // held) and, with throwOnError, throws init_exception.
  void Initialize(DWORD model, bool throwOnError);
  // CoUninitialize for a successful CoInitializeEx; not initialised after.
  void Uninitialize();

  bool IsInitialized() const { return initialized_; }

 private:
  HRESULT hr_ = 0;
  DWORD model_;
  bool initialized_ = false;
};
