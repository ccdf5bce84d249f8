#include "ostrel_synth/synth.h"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <utility>

namespace ostrel_synth {

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileMetadata;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStep;
using ostrel_package::ProfileStepKind;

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

 private:
  std::mt19937_64 engine_;
};

struct Family {
  std::string_view name;   // kernel name stem
  std::string_view label;  // "kernelSpec" value
  std::string_view unit;   // the part of the model its operations belong to
};

constexpr std::array kFamilies{
    Family{"gemm", "Gemm", "matmul"},
    Family{"conv2d", "Conv", "conv"},
    Family{"depthwise_conv", "Conv", "conv"},
    Family{"softmax", "Softmax", "attention"},
    Family{"layernorm", "Norm", "norm"},
    Family{"gelu", "Elementwise", "mlp"},
    Family{"reduce_sum", "Reduce", "reduce"},
    Family{"transpose", "Copy", "reshape"},
    Family{"attention_qk", "Attention", "attention"},
    Family{"attention_av", "Attention", "attention"},
    Family{"add_bias", "Elementwise", "mlp"},
    Family{"embedding_gather", "Gather", "embedding"},
};
constexpr std::array<std::string_view, 2> kTypes{"f16", "f32"};
constexpr std::array<std::string_view, 4> kShapes{"128x64", "64x64", "256x32", "32x32"};
constexpr std::array<std::string_view, 4> kSuffixes{"accumulate", "inplace", "partials", "fused"};
constexpr std::array<std::string_view, 4> kDimensionNames{"block", "kernelSpec", "layer",
                                                          "tileShape"};
constexpr std::array<std::string_view, 3> kComputeReasons{"OperatorKernel", "FusedKernel",
                                                          "Recompute"};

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

std::string kernel_name(std::uint32_t index) {
  const KernelParts parts = kernel_parts(index);
  std::string name;
  name.append(parts.family->name).append("_").append(parts.type).append("_");
  name.append(parts.shape).append("_").append(parts.suffix);
  if (parts.round > 0) name.append("_v").append(std::to_string(parts.round + 1));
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

Program make_program(const ProfileOptions& options, Draw& draw) {
  Program program;
  const std::uint32_t kernel_count = std::max<std::uint32_t>(options.kernels, 1);
  for (std::uint32_t k = 0; k < kernel_count; ++k) {
    program.kernels.push_back({kernel_name(k), draw.u32(400, 12'000), kernel_parts(k)});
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
      const Family& family = *program.kernels[kernel].parts.family;
      phase.compute.push_back(
          {kernel, prefix + std::string(family.unit) + "/" + std::string(family.name)});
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

std::vector<ProfileMetadata> make_metadata(const ProfileOptions& options, const StepShape& shape,
                                           Draw& draw) {
  const std::uint32_t dimensions = draw.u32(options.min_dimensions, options.max_dimensions);
  std::vector<ProfileMetadata> metadata;
  metadata.reserve(dimensions + 2);
  for (std::uint32_t d = 0; d < dimensions; ++d) {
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
  const bool compute = shape.kind == ProfileStepKind::Compute;
  if (compute && draw.one_in(4)) {
    metadata.push_back({"invocations", std::to_string(draw.u32(2, 8))});
  }
  if (metadata.size() < 2 || draw.one_in(2)) {
    std::string reason;
    switch (shape.kind) {
      case ProfileStepKind::Compute:
        reason = kComputeReasons[draw(0, kComputeReasons.size() - 1)];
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

// Send and receive overlap in the middle of the window; the partner is busy now and then.
std::vector<ProfileExchangeActivity> make_activities(std::uint32_t window, Draw& draw) {
  std::vector<ProfileExchangeActivity> activities;
  activities.reserve(4);
  activities.push_back(
      {ExchangeActivityKind::Send, draw.u32(0, window / 4), draw.u32(window / 2, window)});
  activities.push_back({ExchangeActivityKind::Receive, draw.u32(window / 8, window / 2),
                        draw.u32(window - window / 4, window)});
  if (draw.one_in(2)) {
    const std::uint32_t start = draw.u32(0, window / 2);
    activities.push_back(
        {ExchangeActivityKind::PartnerBusy, start, start + draw.u32(1, window / 4 + 1)});
  }
  if (draw.one_in(3)) {
    const std::uint32_t start = draw.u32(window / 2, window - 1);
    activities.push_back({ExchangeActivityKind::Send, start, window});
  }
  return activities;
}

// The counter values are laid out on a time axis starting at 0 and moved to their final place
// once the profile's length is known.
class TileWriter {
 public:
  TileWriter(const ProfileOptions& options, Draw& draw, ostrel_package::TileProfile& tile)
      : options_(options), draw_(draw), tile_(tile) {}

  bool full() const { return tile_.samples.size() >= options_.samples_per_tile; }

  // Appends a step from `start` to `end` unless the tile is full.
  void add(const StepShape& shape, std::string operation, std::string kernel, std::uint64_t start,
           std::uint64_t end) {
    if (full()) return;
    CycleSample sample;
    ProfileStep& step = sample.step;
    step.local_index = static_cast<std::uint32_t>(tile_.samples.size());
    step.phase = shape.phase;
    step.epoch = epoch_;
    step.operation = std::move(operation);
    step.kind = shape.kind;
    step.kernel = std::move(kernel);
    step.metadata = make_metadata(options_, shape, draw_);
    if (shape.kind == ProfileStepKind::Exchange) {
      step.exchange_event_cycles = static_cast<std::uint32_t>(end - start);
      step.exchange_activities = make_activities(step.exchange_event_cycles, draw_);
    }
    // Truncation is the counter's own wrap; the final placement adds a base modulo 2^32 too.
    sample.start_cycle = static_cast<std::uint32_t>(start);
    sample.end_cycle = static_cast<std::uint32_t>(end);
    tile_.samples.push_back(std::move(sample));
  }

  void set_epoch(std::uint32_t epoch) { epoch_ = epoch; }

 private:
  const ProfileOptions& options_;
  Draw& draw_;
  ostrel_package::TileProfile& tile_;
  std::uint32_t epoch_ = 0;
};

}  // namespace

std::vector<std::string> kernel_names(std::uint32_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) names.push_back(kernel_name(k));
  return names;
}

ProfileReport generate_profile(const ProfileOptions& options) {
  Draw draw(options.seed);
  const Program program = make_program(options, draw);

  ProfileReport report;
  report.clock_hz = options.clock_hz;
  report.tiles.resize(options.tiles);
  std::vector<TileWriter> writers;
  writers.reserve(options.tiles);
  // The time at which each tile finished its last step; at first, when it entered the program.
  std::vector<std::uint64_t> clock(options.tiles);
  for (std::uint32_t t = 0; t < options.tiles; ++t) {
    report.tiles[t].physical_tile = t;
    report.tiles[t].samples.reserve(options.samples_per_tile);
    writers.emplace_back(options, draw, report.tiles[t]);
    clock[t] = draw(0, options.max_entry_skew);
  }

  for (std::uint64_t round = 0; !writers.empty() && !writers.front().full(); ++round) {
    const auto phase_number = static_cast<std::uint32_t>(round % program.phases.size());
    const Phase& phase = program.phases[phase_number];
    const std::uint64_t barrier = *std::ranges::max_element(clock) + draw(20, 80);
    for (std::uint32_t t = 0; t < options.tiles; ++t) {
      TileWriter& writer = writers[t];
      writer.set_epoch(static_cast<std::uint32_t>(round / program.phases.size()));
      writer.add({ProfileStepKind::Synchronization, phase_number, &phase, nullptr},
                 phase.sync_operation, {}, clock[t], barrier);
      std::uint64_t time = barrier;
      const std::uint64_t exchange_end = time + draw.jitter(phase.exchange_cycles);
      writer.add({ProfileStepKind::Exchange, phase_number, &phase, nullptr},
                 phase.exchange_operation, {}, time, exchange_end);
      time = exchange_end;
      for (const ComputeStep& compute : phase.compute) {
        const Kernel& kernel = program.kernels[compute.kernel];
        if (draw.one_in(32)) {
          const std::uint64_t end = time + draw(50, 500);
          writer.add({ProfileStepKind::Idle, phase_number, &phase, nullptr}, compute.operation, {},
                     time, end);
          time = end;
          continue;
        }
        const std::uint64_t end = time + draw.jitter(kernel.cycles);
        writer.add({ProfileStepKind::Compute, phase_number, &phase, &kernel}, compute.operation,
                   kernel.name, time, end);
        time = end;
      }
      clock[t] = time;
    }
  }

  const std::uint64_t length = clock.empty() ? 0 : *std::ranges::max_element(clock);
  const std::uint64_t before_wrap = draw(length / 4, length - length / 4);
  const auto base = options.wrap
                        ? static_cast<std::uint32_t>((std::uint64_t{1} << 32) - before_wrap)
                        : draw.u32(0, std::uint32_t{1} << 31);
  for (auto& tile : report.tiles) {
    for (auto& sample : tile.samples) {
      sample.start_cycle += base;
      sample.end_cycle += base;
    }
  }
  return report;
}

}  // namespace ostrel_synth
