#pragma once

namespace ostrel {

// The largest firmware image the update commands take as `fileBytes`: twice the largest flash
// such a device carries. The page refuses a larger file naming this limit (ui/vite.config.ts
// reads it from here), and serve mode sizes the firmware commands' bodies from it.
inline constexpr long long kMaxFirmwareImageBytes = 32LL * 1024 * 1024;

} // namespace ostrel
