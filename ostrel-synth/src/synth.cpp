#include "ostrel_synth/synth.h"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <utility>

#include "tile_batches.h"

namespace ostrel_synth {

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileMetadata;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStep;
using ostrel_package::ProfileStepKind;
using ostrel_package::TileProfile;

// Samples built at once by `generate_tiles` (about 1.9 GB of records); more tiles than this
// holds are built in batches, each from the state of the draws kept for it as all tiles ran.
constexpr std::uint64_t kBatchSamples = std::uint64_t{1} << 22;

// A tile's steps of one phase last about this long at most with heavy-tailed durations, so that
// the other tiles' wait for them at the next barrier still fits a 32-bit counter difference.
constexpr std::uint64_t kLongestPhaseWork = std::uint64_t{1} << 31;

// Draws from one engine. Plain modulo instead of the standard distributions, whose results differ
// between standard libraries: a profile must be the same wherever it is generated.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}

  // Returns a value in [`low`, `high`]; a `high` below `low` reads as `low`.
  std::uint64_t operator()(std::uint64_t low, std::uint64_t high) {
    if (high <= low) return low;
    const std::uint64_t span = high - low + 1;
    return low + (span == 0 ? engine_() : engine_() % span);
  }

  std::uint32_t u32(std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint32_t>((*this)(low, high));
  }

  bool one_in(std::uint64_t odds) { return (*this)(1, odds) == 1; }

  // Returns `cycles` varied by up to a tenth either way, never 0.
  std::uint32_t jitter(std::uint32_t cycles) {
    return std::max<std::uint32_t>(1, cycles - cycles / 10 + u32(0, cycles / 5));
  }

  // Returns at least 50, more than x with a chance of 50 / x (a Pareto draw of index 1), at most
  // 2^31. Integer arithmetic, for the reason above.
  std::uint64_t heavy_tailed() {
    constexpr std::uint64_t kShortest = 50;
    const std::uint64_t divisor = (*this)(1, std::uint64_t{1} << 32);
    return std::min((kShortest << 32) / divisor, std::uint64_t{1} << 31);
  }

 private:
  std::mt19937_64 engine_;
};

struct Family {
  std::string_view name;        // kernel name stem
  std::string_view short_name;  // the stem of short kernel names
  std::string_view label;       // "kernelSpec" value
  std::string_view unit;        // the part of the model its operations belong to
};

constexpr std::array kFamilies{
    Family{"gemm", "gemm", "Gemm", "matmul"},
    Family{"conv2d", "conv", "Conv", "conv"},
    Family{"depthwise_conv", "dwconv", "Conv", "conv"},
    Family{"softmax", "softmax", "Softmax", "attention"},
    Family{"layernorm", "lnorm", "Norm", "norm"},
    Family{"gelu", "gelu", "Elementwise", "mlp"},
    Family{"reduce_sum", "rsum", "Reduce", "reduce"},
    Family{"transpose", "transp", "Copy", "reshape"},
    Family{"attention_qk", "attn_qk", "Attention", "attention"},
    Family{"attention_av", "attn_av", "Attention", "attention"},
    Family{"add_bias", "bias", "Elementwise", "mlp"},
    Family{"embedding_gather", "gather", "Gather", "embedding"},
};
constexpr std::array<std::string_view, 2> kTypes{"f16", "f32"};
constexpr std::array<std::string_view, 4> kShapes{"128x64", "64x64", "256x32", "32x32"};
constexpr std::array<std::string_view, 4> kSuffixes{"accumulate", "inplace", "partials", "fused"};
constexpr std::array<std::string_view, 4> kDimensionNames{"block", "kernelSpec", "layer",
                                                          "tileShape"};
constexpr std::array<std::string_view, 3> kComputeReasons{"OperatorKernel", "FusedKernel",
                                                          "Recompute"};
// Lengthens long names; starts with a separator and a letter no typical name continues with, so
// that lengthened names stay distinct.
constexpr std::string_view kLongTail = "_pipelined_double_buffered_epilogue_with_residual_add";
constexpr std::size_t kShortestLong = 30;
constexpr std::size_t kLongestLong = 60;

// The parts of kernel `index`'s name; indices walk the family fastest, so that any prefix of the
// list mixes families.
struct KernelParts {
  const Family* family;
  std::string_view type;
  std::string_view shape;
  std::string_view suffix;
  std::uint32_t round;  // how often the combinations ran out before this index
};

KernelParts kernel_parts(std::uint32_t index) {
  std::uint32_t rest = index;
  auto next = [&rest](std::size_t size) {
    const auto digit = rest % static_cast<std::uint32_t>(size);
    rest /= static_cast<std::uint32_t>(size);
    return digit;
  };
  KernelParts parts{};
  parts.family = &kFamilies[next(kFamilies.size())];
  parts.type = kTypes[next(kTypes.size())];
  parts.shape = kShapes[next(kShapes.size())];
  parts.suffix = kSuffixes[next(kSuffixes.size())];
  parts.round = rest;
  return parts;
}

std::string kernel_name(std::uint32_t index, NameLength length) {
  const KernelParts parts = kernel_parts(index);
  std::string name;
  if (length == NameLength::Short) {
    // At most 7 + 1 + 10 bytes in general; 15 or fewer for indices below 10^7.
    return name.append(parts.family->short_name).append("_").append(std::to_string(index));
  }
  name.append(parts.family->name).append("_").append(parts.type).append("_");
  name.append(parts.shape).append("_").append(parts.suffix);
  if (parts.round > 0) name.append("_v").append(std::to_string(parts.round + 1));
  if (length == NameLength::Long) {
    // Lengths spread over the whole range by index, never below the name's own.
    const std::size_t target = kShortestLong + (index * 7u) % (kLongestLong - kShortestLong + 1);
    if (name.size() < target) name.append(kLongTail.substr(0, target - name.size()));
  }
  return name;
}

struct ComputeStep {
  std::uint32_t kernel;
  std::string operation;
};

// One phase of the program, the same on every tile.
struct Phase {
  std::uint32_t layer = 0;
  std::string sync_operation;
  std::string exchange_operation;
  std::uint32_t exchange_cycles = 0;
  std::vector<ComputeStep> compute;
  // The operation of a kernel of each family in this phase, for kernels drawn per tile.
  std::array<std::string, kFamilies.size()> family_operations;
};

struct Kernel {
  std::string name;
  std::uint32_t cycles = 0;  // typical length of one step
  KernelParts parts;
};

struct Program {
  std::vector<Kernel> kernels;
  std::vector<Phase> phases;
};

std::string layer_prefix(std::uint32_t layer) {
  return "encoder/layer_" + std::to_string(layer) + "/";
}

std::string family_operation(const std::string& prefix, const Family& family) {
  return prefix + std::string(family.unit) + "/" + std::string(family.name);
}

Program make_program(const ProfileOptions& options, Draw& draw) {
  Program program;
  const std::uint32_t kernel_count = std::max<std::uint32_t>(options.kernels, 1);
  program.kernels.reserve(kernel_count);
  for (std::uint32_t k = 0; k < kernel_count; ++k) {
    program.kernels.push_back(
        {kernel_name(k, options.name_length), draw.u32(400, 12'000), kernel_parts(k)});
  }
  const std::uint32_t phase_count = std::max<std::uint32_t>(options.phases_per_epoch, 1);
  const std::uint32_t max_compute = std::max<std::uint32_t>(options.max_compute_steps, 1);
  for (std::uint32_t p = 0; p < phase_count; ++p) {
    Phase phase;
    phase.layer = p / 3;
    const std::string prefix = layer_prefix(phase.layer);
    phase.sync_operation = prefix + "sync";
    phase.exchange_operation = prefix + "exchange/halo_" + std::to_string(p % 3);
    phase.exchange_cycles = draw.u32(300, 4'000);
    const std::uint32_t steps = draw.u32(1, max_compute);
    for (std::uint32_t s = 0; s < steps; ++s) {
      const std::uint32_t kernel = draw.u32(0, kernel_count - 1);
      phase.compute.push_back(
          {kernel, family_operation(prefix, *program.kernels[kernel].parts.family)});
    }
    for (std::size_t f = 0; f < kFamilies.size(); ++f) {
      phase.family_operations[f] = family_operation(prefix, kFamilies[f]);
    }
    program.phases.push_back(std::move(phase));
  }
  return program;
}

// What a step is, before its metadata is drawn.
struct StepShape {
  ProfileStepKind kind;
  std::uint32_t phase;
  const Phase* program_phase;
  const Kernel* kernel;  // null for steps without a kernel
};

// The draws that decide a step's metadata, taken whether or not the step is built.
struct MetadataDraws {
  std::uint32_t dimensions = 0;
  std::uint32_t invocations = 0;  // 0 for none
  bool reason = false;
  std::size_t compute_reason = 0;
};

MetadataDraws draw_metadata(const ProfileOptions& options, ProfileStepKind kind, Draw& draw) {
  MetadataDraws draws;
  draws.dimensions = draw.u32(options.min_dimensions, options.max_dimensions);
  const bool compute = kind == ProfileStepKind::Compute;
  if (compute && draw.one_in(4)) draws.invocations = draw.u32(2, 8);
  const std::uint32_t entries = draws.dimensions + (draws.invocations > 0 ? 1 : 0);
  draws.reason = entries < 2 || draw.one_in(2);
  if (draws.reason && compute) draws.compute_reason = draw(0, kComputeReasons.size() - 1);
  return draws;
}

std::vector<ProfileMetadata> make_metadata(const StepShape& shape, const MetadataDraws& draws) {
  std::vector<ProfileMetadata> metadata;
  metadata.reserve(draws.dimensions + 2);
  for (std::uint32_t d = 0; d < draws.dimensions; ++d) {
    std::string name = d < kDimensionNames.size() ? std::string(kDimensionNames[d])
                                                  : "dimension" + std::to_string(d);
    std::string value;
    switch (d) {
      case 0:
        value = std::to_string(shape.phase);
        break;
      case 1:
        value = shape.kernel ? std::string(shape.kernel->parts.family->label)
                             : std::string(ostrel_package::kind_name(shape.kind));
        break;
      case 2:
        value = std::to_string(shape.program_phase->layer);
        break;
      case 3:
        value = shape.kernel ? std::string(shape.kernel->parts.shape) : "none";
        break;
      default:
        value = std::to_string(d);
        break;
    }
    metadata.push_back({std::move(name), std::move(value)});
  }
  if (draws.invocations > 0) {
    metadata.push_back({"invocations", std::to_string(draws.invocations)});
  }
  if (draws.reason) {
    std::string reason;
    switch (shape.kind) {
      case ProfileStepKind::Compute:
        reason = kComputeReasons[draws.compute_reason];
        break;
      case ProfileStepKind::Exchange:
        reason = "Halo";
        break;
      case ProfileStepKind::Synchronization:
        reason = "Barrier";
        break;
      case ProfileStepKind::Idle:
        reason = "NoWork";
        break;
    }
    metadata.push_back({"reason", std::move(reason)});
  }
  return metadata;
}

struct Activities {
  std::array<ProfileExchangeActivity, 4> items;
  std::size_t count = 0;

  void add(const ProfileExchangeActivity& activity) { items[count++] = activity; }
};

// Send and receive overlap in the middle of the window; the partner is busy now and then.
Activities draw_activities(std::uint32_t window, Draw& draw) {
  Activities activities;
  activities.add(
      {ExchangeActivityKind::Send, draw.u32(0, window / 4), draw.u32(window / 2, window)});
  activities.add({ExchangeActivityKind::Receive, draw.u32(window / 8, window / 2),
                  draw.u32(window - window / 4, window)});
  if (draw.one_in(2)) {
    const std::uint32_t start = draw.u32(0, window / 2);
    activities.add({ExchangeActivityKind::PartnerBusy, start, start + draw.u32(1, window / 4 + 1)});
  }
  if (draw.one_in(3)) {
    const std::uint32_t start = draw.u32(window / 2, window - 1);
    activities.add({ExchangeActivityKind::Send, start, window});
  }
  return activities;
}

// Where the steps of one tile go. Every tile takes its draws; only the tiles of the batch being
// built keep their samples. The counter values are laid out on a time axis starting at 0 and
// moved to their final place once the profile's length is known.
class TileWriter {
 public:
  TileWriter(const ProfileOptions& options, Draw& draw, TileProfile* tile, std::uint32_t written,
             std::uint32_t epoch)
      : options_(options), draw_(draw), tile_(tile), written_(written), epoch_(epoch) {}

  // Appends a step from `start` to `end` unless the tile is full.
  void add(const StepShape& shape, const std::string& operation, std::uint64_t start,
           std::uint64_t end) {
    if (written_ >= options_.samples_per_tile) return;
    const MetadataDraws metadata = draw_metadata(options_, shape.kind, draw_);
    const auto window = static_cast<std::uint32_t>(end - start);
    Activities activities;
    if (shape.kind == ProfileStepKind::Exchange) activities = draw_activities(window, draw_);
    ++written_;
    if (tile_ == nullptr) return;

    CycleSample sample;
    ProfileStep& step = sample.step;
    step.local_index = static_cast<std::uint32_t>(tile_->samples.size());
    step.phase = shape.phase;
    step.epoch = epoch_;
    step.operation = operation;
    step.kind = shape.kind;
    if (shape.kernel != nullptr) step.kernel = shape.kernel->name;
    step.metadata = make_metadata(shape, metadata);
    if (shape.kind == ProfileStepKind::Exchange) {
      step.exchange_event_cycles = window;
      step.exchange_activities.assign(activities.items.begin(),
                                      activities.items.begin() + activities.count);
    }
    // Truncation is the counter's own wrap; the final placement adds a base modulo 2^32 too.
    sample.start_cycle = static_cast<std::uint32_t>(start);
    sample.end_cycle = static_cast<std::uint32_t>(end);
    tile_->samples.push_back(std::move(sample));
  }

 private:
  const ProfileOptions& options_;
  Draw& draw_;
  TileProfile* tile_;
  std::uint32_t written_;
  std::uint32_t epoch_;
};

// Returns the length of one compute step of `kernel` that starts `worked` cycles into its tile's
// phase.
std::uint64_t compute_cycles(const ProfileOptions& options, const Kernel& kernel,
                             std::uint64_t worked, Draw& draw) {
  switch (options.durations) {
    case DurationSpread::Narrow:
      break;
    case DurationSpread::Uniform:
      return draw(50, 20'000);
    case DurationSpread::HeavyTailed: {
      const std::uint64_t left = worked < kLongestPhaseWork ? kLongestPhaseWork - worked : 0;
      return std::min(draw.heavy_tailed(), std::max<std::uint64_t>(left, 1));
    }
  }
  return draw.jitter(kernel.cycles);
}

// Runs the steps of tile `t` in `round`, from `clock`, when the tile finished its last step, to
// the barrier `barrier` (none when the tiles drift), through `writer`; returns when it finished.
std::uint64_t run_round(const ProfileOptions& options, const Program& program, std::uint64_t round,
                        std::uint64_t barrier, std::uint64_t clock, Draw& draw,
                        TileWriter& writer) {
  const bool drifting = options.alignment == TileAlignment::Drifting;
  const bool varying = options.kernel_placement == KernelPlacement::VaryingPerTile;
  const auto kernel_count = static_cast<std::uint32_t>(program.kernels.size());
  const auto phase_number = static_cast<std::uint32_t>(round % program.phases.size());
  const Phase& phase = program.phases[phase_number];
  std::uint64_t time = clock;
  // A drifting tile leaves a short gap after each of its steps.
  const auto pause = [&] {
    if (drifting) time += draw(1, 100);
  };
  const std::uint64_t sync_end = drifting ? time + draw(20, 400) : barrier;
  writer.add({ProfileStepKind::Synchronization, phase_number, &phase, nullptr},
             phase.sync_operation, time, sync_end);
  time = sync_end;
  pause();
  const std::uint64_t phase_start = time;
  const std::uint64_t exchange_end = time + draw.jitter(phase.exchange_cycles);
  writer.add({ProfileStepKind::Exchange, phase_number, &phase, nullptr}, phase.exchange_operation,
             time, exchange_end);
  time = exchange_end;
  pause();
  for (const ComputeStep& compute : phase.compute) {
    if (draw.one_in(32)) {
      const std::uint64_t end = time + draw(50, 500);
      writer.add({ProfileStepKind::Idle, phase_number, &phase, nullptr}, compute.operation, time,
                 end);
      time = end;
      pause();
      continue;
    }
    const std::uint32_t kernel_index = varying ? draw.u32(0, kernel_count - 1) : compute.kernel;
    const Kernel& kernel = program.kernels[kernel_index];
    const std::string& operation = varying ? phase.family_operations[static_cast<std::size_t>(
                                                 kernel.parts.family - kFamilies.data())]
                                           : compute.operation;
    const std::uint64_t end = time + compute_cycles(options, kernel, time - phase_start, draw);
    writer.add({ProfileStepKind::Compute, phase_number, &phase, &kernel}, operation, time, end);
    time = end;
    pause();
  }
  return time;
}

// Every tile takes the same number of steps per round, so all hold as many samples between
// rounds: those after `written`, once the tiles have run `round`.
std::uint32_t written_after(const ProfileOptions& options, const Program& program,
                            std::uint64_t round, std::uint32_t written) {
  const Phase& phase = program.phases[round % program.phases.size()];
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      options.samples_per_tile, std::uint64_t{written} + 2 + phase.compute.size()));
}

// The tiles from `first` to `last` − 1, numbered and with room for their samples.
std::vector<TileProfile> empty_tiles(const ProfileOptions& options, std::uint32_t first,
                                     std::uint32_t last) {
  std::vector<TileProfile> tiles(last - first);
  for (std::uint32_t t = first; t < last; ++t) {
    tiles[t - first].physical_tile = t;
    tiles[t - first].samples.reserve(options.samples_per_tile);
  }
  return tiles;
}

// Moves every counter value of `tiles` by `base`, modulo 2^32.
void move_counters(std::vector<TileProfile>& tiles, std::uint32_t base) {
  for (auto& tile : tiles) {
    for (auto& sample : tile.samples) {
      sample.start_cycle += base;
      sample.end_cycle += base;
    }
  }
}

// All tiles run the program round by round, each round's tiles one after another from one stream
// of draws, so that a tile's draws depend on every tile before it. What the tiles of the next
// batch need of the others is kept as the run goes: each round's barrier, and the draws as they
// stand where the batch's first tile begins the round. Building a batch leaves the draws where the
// batch after it begins, so that only one batch's starts are kept at a time.
struct Run {
  std::vector<std::uint64_t> entries;   // when each tile entered the program
  std::vector<std::uint64_t> barriers;  // of each round
  std::uint32_t base = 0;               // what every counter value is moved by, modulo 2^32
};

// Runs the program on every tile from the draws after the program's own, building the tiles of
// the first batch, [0, `batch`), into `built`, and keeping in `next_starts` the draws where the
// second batch begins each round.
Run run_all(const ProfileOptions& options, const Program& program, Draw draw, std::uint32_t batch,
            std::vector<TileProfile>& built, std::vector<Draw>& next_starts) {
  Run run;
  built = empty_tiles(options, 0, std::min(batch, options.tiles));
  next_starts.clear();
  std::vector<std::uint64_t> clock(options.tiles);
  for (std::uint64_t& entry : clock) entry = draw(0, options.max_entry_skew);
  run.entries = clock;
  const bool drifting = options.alignment == TileAlignment::Drifting;
  std::uint32_t written = 0;
  for (std::uint64_t round = 0; options.tiles > 0 && written < options.samples_per_tile; ++round) {
    const auto epoch = static_cast<std::uint32_t>(round / program.phases.size());
    const std::uint64_t barrier = drifting ? 0 : *std::ranges::max_element(clock) + draw(20, 80);
    run.barriers.push_back(barrier);
    for (std::uint32_t t = 0; t < options.tiles; ++t) {
      if (t == batch) next_starts.push_back(draw);
      TileWriter writer(options, draw, t < batch ? &built[t] : nullptr, written, epoch);
      clock[t] = run_round(options, program, round, barrier, clock[t], draw, writer);
    }
    written = written_after(options, program, round, written);
  }
  const std::uint64_t length = clock.empty() ? 0 : *std::ranges::max_element(clock);
  const std::uint64_t before_wrap = draw(length / 4, length - length / 4);
  run.base = options.wrap ? static_cast<std::uint32_t>((std::uint64_t{1} << 32) - before_wrap)
                          : draw.u32(0, std::uint32_t{1} << 31);
  move_counters(built, run.base);
  return run;
}

// Builds the tiles from `first` to `last` − 1 of `run`, whose first tile begins each round with
// the draws in `starts`; leaves there the draws where the tile after `last` − 1 begins it.
std::vector<TileProfile> build_later(const ProfileOptions& options, const Program& program,
                                     const Run& run, std::vector<Draw>& starts, std::uint32_t first,
                                     std::uint32_t last) {
  std::vector<TileProfile> built = empty_tiles(options, first, last);
  std::vector<std::uint64_t> clock(run.entries.begin() + first, run.entries.begin() + last);
  std::uint32_t written = 0;
  for (std::uint64_t round = 0; round < run.barriers.size(); ++round) {
    const auto epoch = static_cast<std::uint32_t>(round / program.phases.size());
    Draw& draw = starts[round];
    for (std::uint32_t t = first; t < last; ++t) {
      TileWriter writer(options, draw, &built[t - first], written, epoch);
      clock[t - first] =
          run_round(options, program, round, run.barriers[round], clock[t - first], draw, writer);
    }
    written = written_after(options, program, round, written);
  }
  move_counters(built, run.base);
  return built;
}

}  // namespace

namespace detail {

void generate_in_batches(const ProfileOptions& options, std::uint32_t batch_tiles,
                         const std::function<void(TileProfile&&)>& sink) {
  Draw draw(options.seed);
  const Program program = make_program(options, draw);
  const std::uint32_t batch = std::max<std::uint32_t>(batch_tiles, 1);
  std::vector<TileProfile> built;
  std::vector<Draw> starts;
  const Run run = run_all(options, program, draw, batch, built, starts);
  for (TileProfile& tile : built) sink(std::move(tile));
  // Only one batch at a time: a sink may copy a tile rather than take it.
  std::vector<TileProfile>().swap(built);
  for (std::uint64_t first = batch; first < options.tiles; first += batch) {
    const auto last =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(first + batch, options.tiles));
    for (TileProfile& tile :
         build_later(options, program, run, starts, static_cast<std::uint32_t>(first), last)) {
      sink(std::move(tile));
    }
  }
}

}  // namespace detail

std::vector<std::string> kernel_names(std::uint32_t count, NameLength length) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) names.push_back(kernel_name(k, length));
  return names;
}

ProfileReport generate_profile(const ProfileOptions& options) {
  ProfileReport report;
  report.clock_hz = options.clock_hz;
  report.tiles.reserve(options.tiles);
  detail::generate_in_batches(options, options.tiles, [&report](TileProfile&& tile) {
    report.tiles.push_back(std::move(tile));
  });
  return report;
}

void generate_tiles(const ProfileOptions& options, const std::function<void(TileProfile&&)>& sink) {
  const std::uint64_t per_tile = std::max<std::uint32_t>(options.samples_per_tile, 1);
  const std::uint64_t batch = std::max<std::uint64_t>(kBatchSamples / per_tile, 1);
  detail::generate_in_batches(
      options, static_cast<std::uint32_t>(std::min<std::uint64_t>(batch, options.tiles)), sink);
}

}  // namespace ostrel_synth
