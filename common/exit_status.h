// The exit statuses of both command lines, named once.
#pragma once

/// The legacy command line. Each mode gives these its own meaning (README, zomek(8)).
inline constexpr int kLegacyDone = 0;       // done, or nothing needed
inline constexpr int kLegacyRefused = 1;    // command line refused, setup error, nothing to do
inline constexpr int kLegacyFailed = 2;     // a flash failed, no adapter readable, report failed
inline constexpr int kLegacyCancelled = 3;  // the operator quit, or a signal stopped the flashing

/// The long-option command line.
inline constexpr int kLongDone = 0;          // nothing needed, or everything asked was flashed
inline constexpr int kLongSetupError = 1;    // usage or setup error; nothing was run
inline constexpr int kLongNotFlashed = 2;    // an adapter that was to be flashed was not
inline constexpr int kLongInterrupted = 3;   // a signal stopped the flashing
inline constexpr int kLongLockHeld = 4;      // another run holds the flashing lock
inline constexpr int kLongNoAdapter = 5;     // no Ravev adapter on this host
inline constexpr int kLongWouldFlash = 100;  // --check: at least one adapter would be flashed
