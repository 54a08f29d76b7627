/*
 * Decides whether a file operation fails and keeps the two tallies behind the accessors, all under
 * one mutex. ShouldFail tests sArmed without the lock, and Check tests it again under the lock, so
 * a Disarm that comes between the two wins.
 */
#include "FileFaultInjector.h"

#include <mutex>

namespace QOR {
namespace {

// The armed fault and its counters; process-wide and never destroyed.
struct FaultState {
  std::mutex mutex;
  FileFault fault;
  UInt64 counted = 0;
  UInt64 failed = 0;
};

FaultState& State() {
  static FaultState* state = new FaultState;
  return *state;
}

}  // namespace

std::atomic<bool> FileFaultInjector::sArmed{false};

void FileFaultInjector::Arm(const FileFault& fault) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.fault = fault;
  state.counted = 0;
  state.failed = 0;
  sArmed.store(true, std::memory_order_release);
}

void FileFaultInjector::Disarm() {
  // The fault and both tallies stay as they are, so a test can still read the counts after a Scope
  // has ended; only Arm resets them.
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  sArmed.store(false, std::memory_order_release);
}

UInt64 FileFaultInjector::CountedOperations() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.counted;
}

UInt64 FileFaultInjector::FailedOperations() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.failed;
}

bool FileFaultInjector::Check(FileOperation operation, const char* path,
                              SInt64* outShortWriteBytes, UInt32* outError) {
  FaultState& state = State();
  FileOperationHook hook = nullptr;
  void* context = nullptr;
  UInt64 index = 0;
  bool fail = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!sArmed.load(std::memory_order_relaxed)) return false;
    // A kind outside the mask leaves before the count, so it neither shifts the index nor reaches
    // the hook.
    if ((state.fault.operations & FileOperationBit(operation)) == 0) return false;
    index = ++state.counted;
    const UInt64 at = state.fault.failAt;
    // With failAt 3, only operation 3 fails; with sticky set, 3, 4, 5 and so on fail.
    fail = at != 0 && (index == at || (state.fault.sticky && index > at));
    if (fail) {
      ++state.failed;
      if (outShortWriteBytes != nullptr) {
        *outShortWriteBytes = state.fault.shortWriteBytes > 0 ? state.fault.shortWriteBytes : 0;
      }
      // An armed error of 0 is reported as 1, so a failure never carries the code for success.
      if (outError != nullptr) *outError = state.fault.error != 0 ? state.fault.error : 1u;
    }
    hook = state.fault.hook;
    context = state.fault.hookContext;
  }
  // The hook runs without the lock, so it may do file operations of its own (they are counted).
  if (hook != nullptr) hook(operation, index, path != nullptr ? path : "", context);
  return fail;
}

}  // namespace QOR
