// The generator's one road to its tiles, with the number of tiles built at once left open, so
// that tests can split a small profile into many batches.
#pragma once

#include <cstdint>
#include <functional>

#include "ostrel_synth/synth.h"

namespace ostrel_synth::detail {

/// Calls `sink` with every tile of `generate_profile(options)`, in order, building at most
/// `batch_tiles` tiles (at least 1) at once; every batch after the first replays all draws.
void generate_in_batches(const ProfileOptions& options, std::uint32_t batch_tiles,
                         const std::function<void(ostrel_package::TileProfile&&)>& sink);

}  // namespace ostrel_synth::detail
