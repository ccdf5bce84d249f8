#include "timeline_svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "in_order.h"
#include "ostrel_profile/grouping.h"
#include "ostrel_profile/phase_key.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/query_scan.h"
#include "ostrel_profile/timeline.h"
#include "parallel_query.h"
#include "text_format.h"
#include "timeline_columns.h"
#include "utf8.h"

namespace ostrel_cli {

using ostrel_io::detail::utf8_character_at;
using ostrel_io::detail::Utf8Character;

namespace {

using ostrel_profile::SamplePlacement;
using ostrel_table::ProfileTable;

constexpr std::size_t kKinds = 4;
// Distinct for the colour-blind as well; idle is the quiet one on purpose.
constexpr std::array<std::string_view, kKinds> kKindColours{"#4e79a7", "#59a14f", "#f28e2b",
                                                            "#bab0ac"};
// For kernels and operations: a ten-colour palette made to tell its colours apart, the largest
// group first; its grey is kept for "other".
constexpr std::array<std::string_view, kColouredGroups> kGroupColours{
    "#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
    "#edc948", "#b07aa1", "#ff9da7", "#9c755f"};
constexpr std::string_view kOtherColour = "#bab0ac";

constexpr std::uint32_t kLabelWidth = 80;
constexpr std::uint32_t kRightMargin = 20;
constexpr std::uint32_t kTitleY = 18;
constexpr std::uint32_t kTitleLine = 17;
constexpr double kTitleCharacterWidth = 7.4;  // of 13-pixel sans-serif, about
constexpr std::uint32_t kLegendY = 28;        // below a title of one line
constexpr std::uint32_t kLegendLine = 16;
constexpr std::uint32_t kLegendSwatch = 12;
constexpr std::uint32_t kLegendGap = 18;  // between one entry's text and the next swatch
constexpr std::size_t kLegendNameWidth = 28;
constexpr double kCharacterWidth = 6.2;  // of 11-pixel sans-serif, about; for the legend's layout
constexpr std::uint32_t kAxisLine = 14;  // from the cycle labels to the millisecond labels
constexpr std::uint32_t kAxisBand = 32;  // the height of an axis repeated between rows
constexpr std::uint32_t kPhaseBand = 14;
constexpr std::uint32_t kBottomMargin = 12;
constexpr std::uint32_t kTickSpacing = 120;  // pixels between ticks, about
constexpr std::uint32_t kLabelPitch = 12;    // pixels a tile label needs so as not to overprint
constexpr std::uint32_t kLowRow = 6;         // rows lower than this have bars without a margin
constexpr double kBoundaryFrom = 4.0;        // bars this wide lose their last pixel column
constexpr double kPhaseMarkSpacing = 5.0;    // pixels between two phase marks at least
constexpr double kPhaseLabelGap = 8.0;       // pixels between two phase labels at least
// Rows painted side by side: a part holds up to this many rows, fewer on a picture so wide that
// they would span more than `kBatchColumns` pixel columns.
constexpr std::size_t kMostRowsPerPart = 16;
constexpr std::size_t kBatchColumns = std::size_t{1} << 16;

// Two decimals at most and no trailing zeros: a hundredth of a pixel is finer than any screen.
std::string px(double value) {
  std::string text = fmt::format("{:.2f}", value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string cycles_text(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return grouped(cycles) + " cycles";
  return fmt::format("{} cycles ({} ms)", grouped(cycles),
                     milliseconds(ostrel_profile::cycles_to_ms(cycles, clock_hz)));
}

std::string sample_tooltip(std::uint32_t tile, const ProfileTable& table, std::uint64_t row,
                           SamplePlacement placement, std::uint64_t clock_hz) {
  const std::string_view kernel = table.kernel(row);
  const std::string_view operation = table.operation(row);
  return fmt::format("{}\n{}\n{} · phase {}/{} · tile {}\noffset {} · {}",
                     kernel.empty() ? ostrel_profile::kNoKernelGroup : kernel,
                     operation.empty() ? "(no operation)" : operation,
                     ostrel_package::kind_name(table.kind(row)), table.columns().phase[row],
                     table.columns().epoch[row], tile, grouped(placement.offset),
                     cycles_text(placement.sample_duration, clock_hz));
}

// A round number of cycles (1, 2 or 5 times a power of ten) that puts ticks about
// `kTickSpacing` pixels apart. Near 2^64 the next round number does not fit, and the largest
// that does is taken: the ticks then lie further apart.
std::uint64_t tick_step(std::uint64_t cycles, std::uint32_t plot_width) {
  constexpr std::uint64_t kMaximum = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ticks = std::max<std::uint64_t>(1, plot_width / kTickSpacing);
  const std::uint64_t wanted = std::max<std::uint64_t>(1, cycles / ticks);
  std::uint64_t magnitude = 1;
  while (magnitude <= wanted / 10) magnitude *= 10;
  std::uint64_t step = magnitude;
  for (const std::uint64_t multiple : {1u, 2u, 5u, 10u}) {
    if (magnitude > kMaximum / multiple) break;
    step = magnitude * multiple;
    if (step >= wanted) break;
  }
  return step;
}

// --- What the picture shows, found in a first pass over the samples ---------------------------

// One colour of the picture: a kind, one of the largest groups, or the rest.
struct Colour {
  std::string css_class;
  std::string_view fill;
  std::string label;         // as the legend shows it
  std::string merged_label;  // as a merged bar's tooltip counts its samples
  std::uint64_t cycles = 0;  // in the window
};

// What the survey counts of the samples of some tiles; the parts of neighbouring stretches of
// tiles add up to that of all of them.
struct SurveyPart {
  std::array<std::uint64_t, kKinds> kind_cycles{};
  std::unordered_map<std::uint32_t, std::uint64_t> group_cycles;  // by kernel or operation id
  std::unordered_map<std::uint64_t, std::uint64_t> phase_starts;  // the earliest offset of each
  std::uint64_t shown = 0;

  SurveyPart(const ProfileTable& table, const ostrel_profile::Query& query, TimelineWindow window,
             ColorBy color_by, std::size_t first_tile, std::size_t end_tile) {
    const auto& columns = table.columns();
    const auto* group_ids =
        color_by == ColorBy::Kernel ? columns.kernel.data() : columns.operation.data();
    ostrel_profile::visit_matches(
        table, query, first_tile, end_tile, [&](std::size_t, std::uint64_t row, auto at) {
          const std::uint64_t start = std::max(at.offset, window.from);
          const std::uint64_t end = std::min(at.end, window.to);
          if (start >= end) return;
          const auto kind = static_cast<std::size_t>(table.kind(row));
          if (kind >= kKinds) return;  // only code can make such a sample; a file cannot
          ++shown;
          kind_cycles[kind] += end - start;
          if (color_by != ColorBy::Kind) group_cycles[group_ids[row]] += end - start;
          note_phase(ostrel_profile::phase_epoch_key(columns.phase[row], columns.epoch[row]),
                     at.offset);
        });
  }

  void note_phase(std::uint64_t phase, std::uint64_t offset) {
    auto [first, added] = phase_starts.try_emplace(phase, offset);
    if (!added) first->second = std::min(first->second, offset);
  }

  void absorb(const SurveyPart& later) {
    for (std::size_t kind = 0; kind < kKinds; ++kind) kind_cycles[kind] += later.kind_cycles[kind];
    for (const auto& [group, cycles] : later.group_cycles) group_cycles[group] += cycles;
    for (const auto& [phase, offset] : later.phase_starts) note_phase(phase, offset);
    shown += later.shown;
  }
};

// The colours, the colour of every sample, and where the phases start.
class Survey {
 public:
  // Surveys the samples in `stretches` stretches of tiles, each on a thread of its own.
  Survey(const ProfileTable& table, const ostrel_profile::Query& query, TimelineWindow window,
         ColorBy color_by, std::size_t stretches)
      : table_(table), color_by_(color_by) {
    std::vector<SurveyPart> parts = on_threads<SurveyPart>(
        ostrel_profile::stretch_bounds(table, stretches), [&](std::size_t first, std::size_t end) {
          return SurveyPart(table, query, window, color_by, first, end);
        });
    SurveyPart& all = parts.front();
    for (std::size_t part = 1; part < parts.size(); ++part) all.absorb(parts[part]);
    const auto& kind_cycles = all.kind_cycles;
    const auto& group_cycles = all.group_cycles;
    const auto& phase_starts = all.phase_starts;
    shown_ = all.shown;
    if (color_by == ColorBy::Kind) {
      for (std::size_t kind = 0; kind < kKinds; ++kind) {
        const std::string name(
            ostrel_package::kind_name(static_cast<ostrel_package::ProfileStepKind>(kind)));
        colours_.push_back({name, kKindColours[kind], name, name + " samples", kind_cycles[kind]});
      }
    } else {
      choose_group_colours(group_cycles);
    }
    for (const auto& [phase, start] : phase_starts) {
      // A phase that starts where the window does has no boundary in it.
      if (start > window.from && start < window.to) {
        phases_.push_back(
            {start, ostrel_profile::key_phase(phase), ostrel_profile::key_epoch(phase)});
      }
    }
    std::ranges::sort(phases_, [](const PhaseStart& a, const PhaseStart& b) {
      return std::tie(a.offset, a.phase, a.epoch) < std::tie(b.offset, b.phase, b.epoch);
    });
  }

  [[nodiscard]] const std::vector<Colour>& colours() const noexcept { return colours_; }

  // The colour of sample `row`; `colours().size()` for none.
  [[nodiscard]] std::size_t colour_of(std::uint64_t row) const {
    const auto kind = static_cast<std::size_t>(table_.kind(row));
    if (kind >= kKinds) return colours_.size();
    if (color_by_ == ColorBy::Kind) return kind;
    const auto found = colour_of_text_.find(group_text(row));
    return found == colour_of_text_.end() ? colours_.size() - 1 : found->second;
  }

  struct PhaseStart {
    std::uint64_t offset;
    std::uint32_t phase;
    std::uint32_t epoch;
  };
  // The phases that start inside the window, by their first sample, in order of that start.
  [[nodiscard]] const std::vector<PhaseStart>& phases() const noexcept { return phases_; }

  // The samples the picture shows: matched, with a part in the window.
  [[nodiscard]] std::uint64_t shown() const noexcept { return shown_; }

  [[nodiscard]] std::uint64_t cycles() const noexcept {
    std::uint64_t total = 0;
    for (const auto& colour : colours_) total += colour.cycles;
    return total;
  }

 private:
  [[nodiscard]] std::uint32_t group_text(std::uint64_t row) const {
    const auto& columns = table_.columns();
    return color_by_ == ColorBy::Kernel ? columns.kernel[row] : columns.operation[row];
  }

  void choose_group_colours(const std::unordered_map<std::uint32_t, std::uint64_t>& cycles) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> groups(cycles.begin(), cycles.end());
    std::ranges::sort(groups, [&](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return table_.text(a.first) < table_.text(b.first);
    });
    const bool by_kernel = color_by_ == ColorBy::Kernel;
    const std::size_t coloured = std::min(groups.size(), kColouredGroups);
    for (std::size_t i = 0; i < coloured; ++i) {
      const std::string_view text = table_.text(groups[i].first);
      std::string name(text.empty() ? (by_kernel ? ostrel_profile::kNoKernelGroup
                                                 : std::string_view("(no operation)"))
                                    : text);
      colour_of_text_.emplace(groups[i].first, i);
      colours_.push_back(
          {fmt::format("c{}", i), kGroupColours[i], name, "samples of " + name, groups[i].second});
    }
    std::uint64_t rest = 0;
    for (std::size_t i = coloured; i < groups.size(); ++i) rest += groups[i].second;
    const std::string_view what = by_kernel ? "kernels" : "operations";
    colours_.push_back({"other", kOtherColour,
                        fmt::format("{} other {}", grouped(groups.size() - coloured), what),
                        fmt::format("samples of other {}", what), rest});
  }

  const ProfileTable& table_;
  ColorBy color_by_;
  std::vector<Colour> colours_;
  std::unordered_map<std::uint32_t, std::size_t> colour_of_text_;
  std::vector<PhaseStart> phases_;
  std::uint64_t shown_ = 0;
};

// --- Where things go ---------------------------------------------------------------------------

// The plot starts at `kLabelWidth` and maps the window onto `plot_width` pixels. From the top: the
// title, the legend, the axis, the phase labels, the rows (an axis between every
// `kRowsBetweenAxes` of them), the axis again.
struct Geometry {
  TimelineWindow window;
  std::uint32_t plot_width = 0;
  std::uint32_t row_height = 0;
  double scale = 0.0;  // pixels per cycle
  std::uint32_t title_lines = 1;
  std::uint32_t legend_lines = 1;
  std::size_t rows = 0;
  bool has_clock = true;

  [[nodiscard]] double x(std::uint64_t cycle) const {
    return kLabelWidth + static_cast<double>(cycle - window.from) * scale;
  }
  [[nodiscard]] std::uint32_t legend_y() const { return kLegendY + (title_lines - 1) * kTitleLine; }
  [[nodiscard]] std::uint64_t axis_y() const {
    return legend_y() + legend_lines * kLegendLine + 16;
  }
  [[nodiscard]] std::uint64_t phase_y() const {
    return axis_y() + (has_clock ? kAxisLine : 0) + kPhaseBand;
  }
  [[nodiscard]] std::uint64_t rows_top() const { return phase_y() + 10; }
  [[nodiscard]] std::uint64_t row_top(std::size_t row) const {
    return rows_top() + std::uint64_t{row} * row_height +
           std::uint64_t{row / kRowsBetweenAxes} * kAxisBand;
  }
  // The cycle labels of the axis repeated before row `row`, a multiple of `kRowsBetweenAxes`.
  [[nodiscard]] std::uint64_t band_axis_y(std::size_t row) const {
    return row_top(row) - kAxisBand + (has_clock ? 12 : 18);
  }
  [[nodiscard]] std::uint64_t rows_bottom() const {
    return rows == 0 ? rows_top() : row_top(rows - 1) + row_height;
  }
  // The stretches of rows between the axes, top and bottom: where vertical lines run.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> result;
    for (std::size_t first = 0; first < rows; first += kRowsBetweenAxes) {
      const std::size_t last = std::min(rows, first + kRowsBetweenAxes) - 1;
      result.emplace_back(row_top(first), row_top(last) + row_height);
    }
    if (result.empty()) result.emplace_back(rows_top(), rows_top());
    return result;
  }
  [[nodiscard]] std::uint64_t bottom_axis_y() const { return rows_bottom() + 14; }
  [[nodiscard]] std::uint64_t height() const {
    return bottom_axis_y() + (has_clock ? kAxisLine : 0) + kBottomMargin;
  }
  // Bars keep a pixel above them and one below, apart from low rows, where they fill all but the
  // gap to the next row: a bar of one pixel in three is too faint to read.
  [[nodiscard]] std::uint32_t bar_inset() const { return row_height >= kLowRow ? 1 : 0; }
  [[nodiscard]] std::uint32_t bar_height() const { return row_height - 1 - bar_inset(); }
};

// Vertical lines down every block of rows, from `above` pixels above the first. The ends of each
// block are formatted once for all the lines: a picture a million pixels wide has thousands of
// ticks, each running down tens of blocks (the timeline-width benchmark of bench/run).
class VerticalLines {
 public:
  VerticalLines(const Geometry& geometry, std::uint64_t above) {
    for (const auto& [top, bottom] : geometry.blocks()) {
      ends_.push_back(fmt::format(" {}V{}", top - (ends_.empty() ? above : 0), bottom));
    }
  }

  // Appends the line at `x` to `path`.
  void add(std::string& path, std::string_view x) const {
    for (const std::string& ends : ends_) {
      path += 'M';
      path += x;
      path += ends;
    }
  }

 private:
  std::vector<std::string> ends_;
};

// --- The rows ------------------------------------------------------------------------------

// Draws the samples of one tile after another, row by row. Wide samples wait for the end of the
// row so that they lie on top of the merged ones.
class RowPainter {
 public:
  RowPainter(std::ostream& out, const Geometry& geometry, const ProfileTable& table,
             const std::vector<std::uint32_t>& rows, const Survey& survey, double merge_below)
      : out_(out),
        geometry_(geometry),
        table_(table),
        clock_hz_(table.clock_hz()),
        rows_(rows),
        survey_(survey),
        merge_below_(merge_below),
        columns_(geometry.plot_width, survey.colours().size()),
        merged_(survey.colours().size()) {}

  void add(std::size_t tile, std::uint64_t sample, SamplePlacement placement) {
    if (tile != tile_) {
      finish_row();
      tile_ = tile;
      row_ = static_cast<std::size_t>(std::ranges::lower_bound(rows_, table_.physical_tile(tile)) -
                                      rows_.begin());
    }
    const TimelineWindow window = geometry_.window;
    const std::uint64_t start = std::max(placement.offset, window.from);
    const std::uint64_t end = std::min(placement.end, window.to);
    if (start >= end) return;
    const std::size_t colour = survey_.colour_of(sample);
    if (colour >= merged_.size()) return;
    const double x0 = geometry_.x(start) - kLabelWidth;
    const double x1 = geometry_.x(end) - kLabelWidth;
    if (x1 - x0 >= merge_below_) {
      wide_.push_back({sample, placement, colour, x0, x1});
      return;
    }
    Merged& merged = merged_[colour];
    if (merged.samples == 0) {
      merged.only = sample;
      merged.only_placement = placement;
      merged.first = placement.offset;
    }
    merged.samples += 1;
    merged.cycles_total += placement.sample_duration;
    merged.first = std::min(merged.first, placement.offset);
    merged.last = std::max(merged.last, placement.end);
    columns_.add(colour, x0, x1, static_cast<double>(end - start) / (x1 - x0));
  }

  void finish_row() {
    if (tile_ == kNoTile) return;
    write_merged();
    const auto top = geometry_.row_top(row_) + geometry_.bar_inset();
    for (const Wide& bar : wide_) {
      const double width = bar.x1 - bar.x0;
      out_
          << fmt::format(
                 R"(<rect class="{}" x="{}" y="{}" width="{}" height="{}"><title>{}</title></rect>)",
                 survey_.colours()[bar.colour].css_class, px(kLabelWidth + bar.x0), top,
                 px(width >= kBoundaryFrom ? width - 1.0 : width), geometry_.bar_height(),
                 xml_escaped(sample_tooltip(table_.physical_tile(tile_), table_, bar.sample,
                                            bar.placement, clock_hz_)))
          << '\n';
    }
    wide_.clear();
    columns_.clear();
    for (auto& merged : merged_) merged = Merged{};
    tile_ = kNoTile;
  }

  static constexpr std::size_t kNoTile = std::numeric_limits<std::size_t>::max();

  struct Wide {
    std::uint64_t sample;  // its row in the table
    SamplePlacement placement;
    std::size_t colour;
    double x0;
    double x1;
  };
  // The narrow samples of one colour on the current row.
  struct Merged {
    std::uint64_t samples = 0;
    std::uint64_t cycles_total = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t only = 0;  // the row of the first sample, named when it is the only one
    SamplePlacement only_placement;
  };

  // One path per colour: a thick stroke along each run of the columns it took.
  void write_merged() {
    const auto runs = columns_.runs();
    const double middle = static_cast<double>(geometry_.row_top(row_) + geometry_.bar_inset()) +
                          geometry_.bar_height() / 2.0;
    for (std::size_t colour = 0; colour < merged_.size(); ++colour) {
      std::string path;
      std::uint32_t pen = 0;  // where the last run ended
      for (const auto& run : runs) {
        if (run.colour != colour) continue;
        path += path.empty() ? fmt::format("M{} {}h{}", kLabelWidth + run.first, px(middle),
                                           run.end - run.first)
                             : fmt::format("m{} 0h{}", run.first - pen, run.end - run.first);
        pen = run.end;
      }
      if (path.empty()) continue;
      const Merged& merged = merged_[colour];
      const std::string tooltip =
          merged.samples == 1
              ? sample_tooltip(table_.physical_tile(tile_), table_, merged.only,
                               merged.only_placement, clock_hz_)
              : fmt::format(
                    "tile {}: {} {} narrower than {} merged\noffsets {} to {} · {} in all",
                    table_.physical_tile(tile_), grouped(merged.samples),
                    survey_.colours()[colour].merged_label,
                    merge_below_ == 1.0 ? "a pixel," : fmt::format("{} pixels,", merge_below_),
                    grouped(merged.first), grouped(merged.last),
                    cycles_text(merged.cycles_total, clock_hz_));
      out_ << fmt::format(R"(<path class="{} merged" d="{}"><title>{}</title></path>)",
                          survey_.colours()[colour].css_class, path, xml_escaped(tooltip))
           << '\n';
    }
  }

  std::ostream& out_;
  const Geometry& geometry_;
  const ProfileTable& table_;
  std::uint64_t clock_hz_;
  const std::vector<std::uint32_t>& rows_;
  const Survey& survey_;
  double merge_below_;
  MergedColumns columns_;
  std::size_t tile_ = kNoTile;  // the table's index of the tile being drawn
  std::size_t row_ = 0;
  std::vector<Merged> merged_;  // per colour
  std::vector<Wide> wide_;
};

// --- Around the rows ---------------------------------------------------------------------------

void write_style(std::ostream& out, const Geometry& geometry, const Survey& survey) {
  out << "<style>text{font-family:sans-serif;font-size:11px;fill:#333}"
         ".title{font-size:13px}.tick{text-anchor:middle}.label{text-anchor:end}"
         ".row{fill:#f4f4f4}.grid{stroke:#ddd;stroke-width:1px;fill:none}"
         ".phase{stroke:#222;stroke-width:1px;stroke-dasharray:5 3;fill:none;opacity:0.6}"
         ".phase-label{font-size:10px;fill:#555}"
         ".merged{fill:none;stroke-width:"
      << geometry.bar_height() << "px}";
  for (const auto& colour : survey.colours()) {
    out << fmt::format("rect.{0}{{fill:{1}}}path.{0}{{stroke:{1}}}", colour.css_class, colour.fill);
  }
  out << "</style>\n";
}

// The legend's entries, each a swatch and its label with its share of the cycles shown, laid out
// in lines across the picture; returns the entries with their places and the number of lines.
struct LegendEntry {
  std::size_t colour;
  std::string text;
  std::uint32_t x;
  std::uint32_t line;
};

std::vector<LegendEntry> legend_entries(const Survey& survey, std::uint32_t width,
                                        std::uint32_t& lines) {
  const std::uint64_t total = survey.cycles();
  std::vector<LegendEntry> entries;
  std::uint32_t x = 10;
  lines = 1;
  for (std::size_t colour = 0; colour < survey.colours().size(); ++colour) {
    const Colour& c = survey.colours()[colour];
    if (c.css_class == "other" && c.cycles == 0) continue;
    std::string text = shortened(visible_text(c.label), kLegendNameWidth);
    if (total != 0) {
      text += fmt::format(" {:.1f}%",
                          100.0 * static_cast<double>(c.cycles) / static_cast<double>(total));
    }
    const auto text_width =
        static_cast<std::uint32_t>(static_cast<double>(display_width(text)) * kCharacterWidth);
    const std::uint32_t entry_width = kLegendSwatch + 5 + text_width;
    if (x > 10 && x + entry_width > width - kRightMargin) {
      x = 10;
      ++lines;
    }
    entries.push_back({colour, std::move(text), x, lines - 1});
    x += entry_width + kLegendGap;
  }
  return entries;
}

void write_legend(std::ostream& out, const Geometry& geometry, const Survey& survey,
                  const std::vector<LegendEntry>& entries) {
  for (const auto& entry : entries) {
    const std::uint32_t y = geometry.legend_y() + entry.line * kLegendLine;
    out << fmt::format(
               R"(<rect class="{}" x="{}" y="{}" width="{}" height="{}"/><text x="{}" y="{}">{}</text>)",
               survey.colours()[entry.colour].css_class, entry.x, y, kLegendSwatch, kLegendSwatch,
               entry.x + kLegendSwatch + 5, y + 10, xml_escaped(entry.text))
        << '\n';
  }
}

// The ticks of the window: round numbers of cycles about `kTickSpacing` pixels apart.
std::vector<std::uint64_t> ticks(const Geometry& geometry) {
  const TimelineWindow window = geometry.window;
  const std::uint64_t step = tick_step(window.to - window.from, geometry.plot_width);
  // The first multiple of `step` at or after `from`, if one fits in 64 bits; every further tick
  // is checked against `to` before it is added, so none wraps past 2^64 to the front.
  const std::uint64_t past = window.from % step;
  const bool has_first =
      past == 0 || window.from <= std::numeric_limits<std::uint64_t>::max() - (step - past);
  std::vector<std::uint64_t> result;
  for (std::uint64_t tick = window.from + (past == 0 ? 0 : step - past);
       has_first && tick <= window.to; tick += step) {
    result.push_back(tick);
    if (window.to - tick < step) break;
  }
  return result;
}

// One tick's labels with everything but their line's height written out, so that the axis,
// repeated after every `kRowsBetweenAxes` rows, formats its thousands of ticks only once (the
// timeline-width benchmark of bench/run).
struct AxisTick {
  std::string x;             // px() of its place
  std::string opening;       // of its labels, up to the height
  std::string cycles_label;  // after the height
  std::string ms_label;      // after the height; empty without a clock
};

std::vector<AxisTick> axis_ticks(const Geometry& geometry, const std::vector<std::uint64_t>& at,
                                 std::uint64_t clock_hz) {
  std::vector<AxisTick> result;
  result.reserve(at.size());
  for (const std::uint64_t tick : at) {
    AxisTick& labels = result.emplace_back();
    labels.x = px(geometry.x(tick));
    labels.opening = R"(<text class="tick" x=")" + labels.x + R"(" y=")";
    labels.cycles_label = "\">" + grouped(tick) + "</text>";
    if (clock_hz != 0) {
      labels.ms_label =
          "\">" + milliseconds(ostrel_profile::cycles_to_ms(tick, clock_hz)) + "</text>";
    }
  }
  return result;
}

// The labels of one axis: cycles on the line at `y`, milliseconds on the next.
void write_axis_labels(std::ostream& out, const std::vector<AxisTick>& ticks, bool has_clock,
                       std::uint64_t y) {
  const std::string cycles_y = std::to_string(y);
  const std::string ms_y = std::to_string(y + kAxisLine);
  std::string text;
  // At the far left, clear of the first tick's label.
  text += R"(<text x="10" y=")" + cycles_y + "\">cycles</text>\n";
  if (has_clock) text += R"(<text x="10" y=")" + ms_y + "\">ms</text>\n";
  for (const AxisTick& tick : ticks) {
    text += tick.opening;
    text += cycles_y;
    text += tick.cycles_label;
    if (has_clock) {
      text += tick.opening;
      text += ms_y;
      text += tick.ms_label;
    }
    text += '\n';
  }
  out << text;
}

void write_axes(std::ostream& out, const Geometry& geometry, std::uint64_t clock_hz) {
  const auto at = axis_ticks(geometry, ticks(geometry), clock_hz);
  const bool has_clock = clock_hz != 0;
  write_axis_labels(out, at, has_clock, geometry.axis_y());
  for (std::size_t row = kRowsBetweenAxes; row < geometry.rows; row += kRowsBetweenAxes) {
    write_axis_labels(out, at, has_clock, geometry.band_axis_y(row));
  }
  write_axis_labels(out, at, has_clock, geometry.bottom_axis_y());
  const VerticalLines lines(geometry, 4);
  std::string grid;
  for (const AxisTick& tick : at) lines.add(grid, tick.x);
  if (!grid.empty()) out << R"(<path class="grid" d=")" << grid << "\"/>\n";
}

// The rows' backgrounds and labels. Where rows are lower than a label, only every few rows is
// labelled, evenly; every row names its tile in a tooltip.
void write_rows(std::ostream& out, const Geometry& geometry,
                const std::vector<std::uint32_t>& rows) {
  const std::size_t every = (kLabelPitch + geometry.row_height - 1) / geometry.row_height;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const std::uint64_t top = geometry.row_top(row);
    out << fmt::format(
        R"(<rect class="row" x="{}" y="{}" width="{}" height="{}"><title>tile {}</title></rect>)",
        kLabelWidth, top, geometry.plot_width, geometry.row_height - 1, rows[row]);
    if (row % every == 0) {
      out << fmt::format(R"(<text class="label" x="{}" y="{}">tile {}</text>)", kLabelWidth - 8,
                         px(static_cast<double>(top) + geometry.row_height / 2.0 + 4.0), rows[row]);
    }
    out << '\n';
  }
}

// A dashed line where each phase starts, and its phase/epoch above the rows where there is room.
void write_phases(std::ostream& out, const Geometry& geometry, const Survey& survey) {
  if (survey.phases().empty()) return;
  std::string marks;
  std::string labels;
  double last_mark = -std::numeric_limits<double>::infinity();
  double label_end = -std::numeric_limits<double>::infinity();
  const VerticalLines lines(geometry, geometry.rows_top() - geometry.phase_y() - 2);
  for (const auto& phase : survey.phases()) {
    const double x = geometry.x(phase.offset);
    if (x - last_mark < kPhaseMarkSpacing) continue;
    last_mark = x;
    lines.add(marks, px(x));
    const std::string text = fmt::format("{}/{}", phase.phase, phase.epoch);
    const double half = static_cast<double>(text.size()) * kCharacterWidth * 0.85 / 2.0;
    if (x - half < label_end + kPhaseLabelGap) continue;
    label_end = x + half;
    labels += fmt::format(R"(<text class="phase-label tick" x="{}" y="{}">{}</text>)", px(x),
                          geometry.phase_y(), text);
  }
  out << fmt::format(R"(<text class="phase-label" x="10" y="{}">phase/epoch</text>)",
                     geometry.phase_y())
      << labels << '\n'
      << R"(<path class="phase" d=")" << marks << "\"/>\n";
}

// The title: the profile's size, the window, the crop and the colours; in pieces separated by
// " · ", broken into lines between pieces where one line would run past the picture.
std::vector<std::string> title_lines(const ProfileTable& table, const ostrel_profile::Query& query,
                                     TimelineWindow window, ColorBy color_by, std::uint64_t shown,
                                     std::uint64_t width) {
  const ostrel_profile::TimeAxis axis = ostrel_profile::time_axis(table, query.shared_clock);
  const std::uint64_t span = ostrel_profile::profile_span_cycles(table, axis);
  std::vector<std::string> pieces{
      fmt::format("clock {} Hz", grouped(table.clock_hz())),
      fmt::format("{} tiles", grouped(table.tile_count())),
      fmt::format("{} samples, {} shown", grouped(ostrel_profile::sample_count(table)),
                  grouped(shown)),
      "span " + cycles_text(span, table.clock_hz())};
  if (window.from != 0 || window.to != std::max<std::uint64_t>(span, 1)) {
    pieces.push_back(fmt::format("cycles {} to {}", grouped(window.from), grouped(window.to)));
  }
  if (axis.crop != 0) {
    pieces.push_back(fmt::format("entry span of {} cycles cropped", grouped(axis.crop)));
  }
  if (query.shared_clock) pieces.emplace_back("shared clock");
  if (color_by == ColorBy::Kernel) pieces.emplace_back("coloured by kernel");
  if (color_by == ColorBy::Operation) pieces.emplace_back("coloured by operation");
  const auto fits =
      static_cast<std::size_t>(static_cast<double>(width - 20) / kTitleCharacterWidth);
  std::vector<std::string> lines{pieces.front()};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (display_width(lines.back()) + 3 + display_width(pieces[i]) > fits) {
      lines.push_back(pieces[i]);
    } else {
      lines.back() += " · " + pieces[i];
    }
  }
  return lines;
}

}  // namespace

std::string xml_escaped(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      switch (lead) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        // As references, white space survives the parser's normalisation of attribute values
        // and of line ends.
        case '\t':
          out += "&#9;";
          break;
        case '\n':
          out += "&#10;";
          break;
        case '\r':
          out += "&#13;";
          break;
        default:
          if (lead < 0x20) {
            out += kReplacement;
          } else {
            out.push_back(static_cast<char>(lead));
          }
      }
      ++i;
      continue;
    }
    const Utf8Character character = utf8_character_at(text, i);
    // Bytes that are no UTF-8 are replaced one by one.
    if (character.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Well-formed, but one of the two non-characters XML excludes: one replacement for it.
    out.append(character.code == 0xFFFE || character.code == 0xFFFF
                   ? kReplacement
                   : text.substr(i, character.length));
    i += character.length;
  }
  return out;
}

std::vector<std::uint32_t> tiles_shown(const ProfileTable& table,
                                       const ostrel_profile::Query& query) {
  std::vector<std::uint32_t> tiles;
  tiles.reserve(table.tile_count());
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    const std::uint32_t physical_tile = table.physical_tile(tile);
    if (query.tiles.empty() || query.tiles.contains(physical_tile)) {
      tiles.push_back(physical_tile);
    }
  }
  std::ranges::sort(tiles);
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
  return tiles;
}

std::expected<TimelineWindow, std::string> timeline_window(std::uint64_t span_cycles,
                                                           std::optional<std::uint64_t> from,
                                                           std::optional<std::uint64_t> to) {
  TimelineWindow window;
  window.from = from.value_or(0);
  if (to) {
    if (*to <= window.from) {
      return std::unexpected(
          fmt::format("--to {} must lie above --from {}", grouped(*to), grouped(window.from)));
    }
    window.to = *to;
    return window;
  }
  if (from && *from >= span_cycles) {
    return std::unexpected(
        fmt::format("--from {} lies at or beyond the end of the profile ({} "
                    "cycles)",
                    grouped(*from), grouped(span_cycles)));
  }
  window.to = std::max(span_cycles, window.from + 1);
  return window;
}

void write_timeline_svg(std::ostream& out, const ProfileTable& table,
                        const ostrel_profile::Query& query, TimelineWindow window,
                        TimelineLayout layout, std::size_t threads) {
  if (threads == 0) threads = usable_cores();
  // The survey in as many stretches as hold samples enough to be worth a thread; rows, light to
  // hand out in batches, on every thread once the table is worth more than one.
  const std::size_t stretches = ostrel_profile::worthwhile_sample_stretches(table, threads);
  const std::vector<std::uint32_t> rows = tiles_shown(table, query);
  const Survey survey(table, query, window, layout.color_by, stretches);
  Geometry geometry;
  geometry.window = window;
  geometry.plot_width =
      std::max(layout.width, TimelineLayout::kMinimumWidth) - kLabelWidth - kRightMargin;
  geometry.row_height = std::max(layout.row_height, TimelineLayout::kMinimumRowHeight);
  geometry.scale =
      static_cast<double>(geometry.plot_width) / static_cast<double>(window.to - window.from);
  geometry.rows = rows.size();
  geometry.has_clock = table.clock_hz() != 0;
  const std::uint64_t width = geometry.plot_width + kLabelWidth + kRightMargin;
  const auto title = title_lines(table, query, window, layout.color_by, survey.shown(), width);
  geometry.title_lines = static_cast<std::uint32_t>(title.size());
  const auto legend =
      legend_entries(survey, static_cast<std::uint32_t>(width), geometry.legend_lines);
  const std::uint64_t height = geometry.height();

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" )"
                     R"(viewBox="0 0 {0} {1}" shape-rendering="crispEdges">)",
                     width, height)
      << "\n<title>ostrel timeline</title>\n";
  write_style(out, geometry, survey);
  out << fmt::format(R"(<rect x="0" y="0" width="{}" height="{}" fill="#fff"/>)", width, height)
      << '\n';
  for (std::size_t line = 0; line < title.size(); ++line) {
    out << fmt::format(R"(<text class="title" x="10" y="{}">{}</text>)",
                       kTitleY + line * kTitleLine, xml_escaped(title[line]))
        << '\n';
  }
  write_legend(out, geometry, survey, legend);
  write_rows(out, geometry, rows);
  write_axes(out, geometry, table.clock_hz());

  const auto paint = [&](std::ostream& into, std::size_t first_tile, std::size_t end_tile) {
    RowPainter painter(into, geometry, table, rows, survey,
                       std::max(layout.merge_below, std::uint32_t{1}));
    ostrel_profile::visit_matches(
        table, query, first_tile, end_tile,
        [&](std::size_t tile, std::uint64_t row, auto at) { painter.add(tile, row, at); });
    painter.finish_row();
  };
  if (stretches == 1) {
    paint(out, 0, table.tile_count());
  } else {
    // Rows are painted a few at a time, each part on whichever thread is free into a text of its
    // own, and the texts written in order as they are ready: the picture is the same, and what
    // waits to be written stays within about `kBatchColumns` columns of rows a thread, however
    // wide the picture.
    const std::size_t per_part =
        std::clamp<std::size_t>(kBatchColumns / geometry.plot_width, 1, kMostRowsPerPart);
    const std::size_t parts = (table.tile_count() + per_part - 1) / per_part;
    ostrel_io::detail::in_order_on_threads<std::string>(
        parts, threads, 2 * threads,
        [&](std::size_t part) {
          std::ostringstream painted;
          paint(painted, part * per_part, std::min((part + 1) * per_part, table.tile_count()));
          return std::move(painted).str();
        },
        [&](std::size_t, std::string&& text) {
          out << text;
          return true;
        });
  }
  // On top of the bars, so that no bar hides where a phase begins.
  write_phases(out, geometry, survey);
  out << "</svg>\n";
}

}  // namespace ostrel_cli
