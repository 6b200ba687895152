#pragma once
// The push engine's timings and sizes, in one place.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vq::app::push {

using std::chrono::seconds;

// ---- Worker

inline constexpr std::size_t kBatchesPerClaim = 4;
inline constexpr seconds kWaitBindingIncomplete{5};
inline constexpr seconds kWaitAfterFailedClaim{5};
inline constexpr seconds kWaitWhenIdle{2};
inline constexpr seconds kPauseAfterBlocked{5};
inline constexpr seconds kFirstPollInterval{1};
inline constexpr seconds kMaxPollInterval{8};
inline constexpr unsigned kMaxPolls = 40;
// A batch that no automatic retry should take again (the user's retry may).
inline constexpr std::uint32_t kSettleDelaySecs = 31'536'000;  // 365 days
inline constexpr std::uint32_t kDeadLetterAttempts = 5;

// Seconds before a transient failure is tried again: min(2^min(n, 5), 60).
constexpr std::uint32_t retry_backoff(std::uint32_t attempts) {
  const std::uint32_t exp = std::min<std::uint32_t>(attempts, 5);
  return std::min<std::uint32_t>(1u << exp, 60);
}

// ---- Session start

inline constexpr std::size_t kRecordsPerBatch = 500;
inline constexpr std::uint64_t kSessionsKept = 15;
inline constexpr std::uint32_t kSupersedeDelaySecs = 31'536'000;  // 365 days

// ---- Automatic sync loop

inline constexpr seconds kAutoSyncFirstLook{3};
inline constexpr seconds kAutoSyncPeriod{30};
inline constexpr std::uint32_t kAutoSyncThreshold = 20;

}  // namespace vq::app::push
