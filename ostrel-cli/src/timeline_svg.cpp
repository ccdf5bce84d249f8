#include "timeline_svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "ostrel_profile/query.h"
#include "ostrel_profile/timeline.h"
#include "text_format.h"
#include "utf8.h"

namespace ostrel_cli {

namespace {

using ostrel_profile::SamplePlacement;
using ostrel_table::ProfileTable;

constexpr std::size_t kKinds = 4;
// Distinct for the colour-blind as well; idle is the quiet one on purpose.
constexpr std::array<std::string_view, kKinds> kColours{"#4e79a7", "#59a14f", "#f28e2b", "#bab0ac"};

constexpr std::uint32_t kLabelWidth = 80;
constexpr std::uint32_t kRightMargin = 20;
constexpr std::uint32_t kTitleY = 18;
constexpr std::uint32_t kLegendY = 28;
constexpr std::uint32_t kCycleLabelY = 60;
constexpr std::uint32_t kMillisecondLabelY = 74;
constexpr std::uint32_t kRowsTop = 84;
constexpr std::uint32_t kBottomMargin = 12;
constexpr std::uint32_t kTickSpacing = 120;  // pixels between ticks, about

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

// Where things go: the plot starts at `kLabelWidth` and maps the window onto `plot_width` pixels.
struct Geometry {
  TimelineWindow window;
  std::uint32_t plot_width = 0;
  std::uint32_t row_height = 0;
  double scale = 0.0;  // pixels per cycle

  [[nodiscard]] double x(std::uint64_t cycle) const {
    return kLabelWidth + static_cast<double>(cycle - window.from) * scale;
  }
  [[nodiscard]] std::uint64_t row_top(std::size_t row) const {
    return kRowsTop + std::uint64_t{row} * row_height;
  }
  [[nodiscard]] std::uint32_t bar_height() const { return row_height - 2; }
};

// Draws the samples of one tile after another, row by row. Wide samples wait for the end of the
// row so that they lie on top of the merged ones.
class RowPainter {
 public:
  RowPainter(std::ostream& out, const Geometry& geometry, const ProfileTable& table,
             const std::vector<std::uint32_t>& rows, double merge_below)
      : out_(out),
        geometry_(geometry),
        table_(table),
        clock_hz_(table.clock_hz()),
        rows_(rows),
        merge_below_(merge_below) {
    for (auto& merged : merged_) merged.cycles.assign(geometry.plot_width, 0.0);
    touched_.assign(geometry.plot_width, false);
  }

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
    const auto kind = static_cast<std::size_t>(table_.kind(sample));
    if (kind >= kKinds) return;  // only code can make such a sample; a file cannot
    ++shown_;
    const double x0 = geometry_.x(start) - kLabelWidth;
    const double x1 = geometry_.x(end) - kLabelWidth;
    if (x1 - x0 >= merge_below_) {
      wide_.push_back({sample, placement, x0, x1});
      return;
    }
    Merged& merged = merged_[kind];
    if (merged.samples == 0) {
      merged.only = sample;
      merged.only_placement = placement;
      merged.first = placement.offset;
    }
    merged.samples += 1;
    merged.cycles_total += placement.sample_duration;
    merged.first = std::min(merged.first, placement.offset);
    merged.last = std::max(merged.last, placement.end);
    // Each column the sample touches gets the cycles that fall in it.
    const std::size_t last_column = geometry_.plot_width - 1;
    const auto first_column = std::min(static_cast<std::size_t>(x0), last_column);
    const auto end_column = std::min(static_cast<std::size_t>(std::ceil(x1)), last_column + 1);
    const double per_pixel = static_cast<double>(end - start) / (x1 - x0);
    for (std::size_t column = first_column; column < end_column; ++column) {
      const double covered =
          std::min(x1, static_cast<double>(column + 1)) - std::max(x0, static_cast<double>(column));
      merged.cycles[column] += covered * per_pixel;
      if (!touched_[column]) {
        touched_[column] = true;
        touched_columns_.push_back(column);
      }
    }
  }

  void finish_row() {
    if (tile_ == kNoTile) return;
    write_merged();
    const auto top = geometry_.row_top(row_) + 1;
    for (const Wide& bar : wide_) {
      out_
          << fmt::format(
                 R"(<rect class="{}" x="{}" y="{}" width="{}" height="{}"><title>{}</title></rect>)",
                 ostrel_package::kind_name(table_.kind(bar.sample)), px(kLabelWidth + bar.x0), top,
                 px(bar.x1 - bar.x0), geometry_.bar_height(),
                 xml_escaped(sample_tooltip(table_.physical_tile(tile_), table_, bar.sample,
                                            bar.placement, clock_hz_)))
          << '\n';
    }
    wide_.clear();
    for (const std::size_t column : touched_columns_) {
      for (auto& merged : merged_) merged.cycles[column] = 0.0;
      touched_[column] = false;
    }
    touched_columns_.clear();
    for (auto& merged : merged_) {
      merged.samples = 0;
      merged.cycles_total = 0;
      merged.last = 0;
    }
    tile_ = kNoTile;
  }

  [[nodiscard]] std::uint64_t shown() const noexcept { return shown_; }

 private:
  static constexpr std::size_t kNoTile = std::numeric_limits<std::size_t>::max();

  struct Wide {
    std::uint64_t sample;  // its row in the table
    SamplePlacement placement;
    double x0;
    double x1;
  };
  // The narrow samples of one kind on the current row.
  struct Merged {
    std::vector<double> cycles;  // per pixel column
    std::uint64_t samples = 0;
    std::uint64_t cycles_total = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t only = 0;  // the row of the first sample, named when it is the only one
    SamplePlacement only_placement;
  };

  // Gives each column to the kind with the most cycles in it and writes one path per kind: a
  // thick stroke along each run of its columns. Only the columns the row's narrow samples touched
  // are visited, so a row costs what it holds, not the width of the picture.
  void write_merged() {
    std::ranges::sort(touched_columns_);
    std::array<std::vector<std::pair<std::size_t, std::size_t>>, kKinds> runs;
    std::size_t run_kind = kKinds;
    std::size_t run_start = 0;
    std::size_t run_end = 0;
    const auto close_run = [&] {
      if (run_kind < kKinds) runs[run_kind].emplace_back(run_start, run_end);
      run_kind = kKinds;
    };
    for (const std::size_t column : touched_columns_) {
      std::size_t best = kKinds;
      double most = 0.0;
      for (std::size_t kind = 0; kind < kKinds; ++kind) {
        if (merged_[kind].cycles[column] > most) {
          most = merged_[kind].cycles[column];
          best = kind;
        }
      }
      if (best == run_kind && column == run_end) {
        ++run_end;
        continue;
      }
      close_run();
      if (best < kKinds) {
        run_kind = best;
        run_start = column;
        run_end = column + 1;
      }
    }
    close_run();
    const double middle =
        static_cast<double>(geometry_.row_top(row_) + 1) + geometry_.bar_height() / 2.0;
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      if (runs[kind].empty()) continue;
      const Merged& merged = merged_[kind];
      std::string path =
          fmt::format("M{} {}h{}", kLabelWidth + runs[kind].front().first, px(middle),
                      runs[kind].front().second - runs[kind].front().first);
      for (std::size_t i = 1; i < runs[kind].size(); ++i) {
        path += fmt::format("m{} 0h{}", runs[kind][i].first - runs[kind][i - 1].second,
                            runs[kind][i].second - runs[kind][i].first);
      }
      const std::string tooltip =
          merged.samples == 1
              ? sample_tooltip(table_.physical_tile(tile_), table_, merged.only,
                               merged.only_placement, clock_hz_)
              : fmt::format(
                    "tile {}: {} {} samples narrower than {} merged\noffsets {} to {} · "
                    "{} in all",
                    table_.physical_tile(tile_), grouped(merged.samples),
                    ostrel_package::kind_name(table_.kind(merged.only)),
                    merge_below_ == 1.0 ? "a pixel," : fmt::format("{} pixels,", merge_below_),
                    grouped(merged.first), grouped(merged.last),
                    cycles_text(merged.cycles_total, clock_hz_));
      out_ << fmt::format(R"(<path class="{} merged" d="{}"><title>{}</title></path>)",
                          ostrel_package::kind_name(table_.kind(merged.only)), path,
                          xml_escaped(tooltip))
           << '\n';
    }
  }

  std::ostream& out_;
  const Geometry& geometry_;
  const ProfileTable& table_;
  std::uint64_t clock_hz_;
  const std::vector<std::uint32_t>& rows_;
  double merge_below_;
  std::size_t tile_ = kNoTile;  // the table's index of the tile being drawn
  std::size_t row_ = 0;
  std::array<Merged, kKinds> merged_;
  std::vector<bool> touched_;  // per pixel column: a narrow sample of the row is in it
  std::vector<std::size_t> touched_columns_;  // those columns, in the order they were touched
  std::vector<Wide> wide_;
  std::uint64_t shown_ = 0;
};

void write_style(std::ostream& out, const Geometry& geometry) {
  out << "<style>text{font-family:sans-serif;font-size:11px;fill:#333}"
         ".title{font-size:13px}.tick{text-anchor:middle}.label{text-anchor:end}"
         ".row{fill:#f4f4f4}.grid{stroke:#ddd;stroke-width:1px;fill:none}"
         ".merged{fill:none;stroke-width:"
      << geometry.bar_height() << "px}";
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    const auto name = ostrel_package::kind_name(static_cast<ostrel_package::ProfileStepKind>(kind));
    out << fmt::format("rect.{0}{{fill:{1}}}path.{0}{{stroke:{1}}}", name, kColours[kind]);
  }
  out << "</style>\n";
}

void write_legend(std::ostream& out) {
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    const auto name = ostrel_package::kind_name(static_cast<ostrel_package::ProfileStepKind>(kind));
    const std::size_t x = 10 + kind * 130;
    out << fmt::format(
               R"(<rect class="{0}" x="{1}" y="{2}" width="12" height="12"/><text x="{3}" y="{4}">{0}</text>)",
               name, x, kLegendY, x + 17, kLegendY + 10)
        << '\n';
  }
}

void write_axis(std::ostream& out, const Geometry& geometry, std::uint64_t clock_hz,
                std::uint64_t rows_bottom) {
  const TimelineWindow window = geometry.window;
  // At the far left, clear of the first tick's label.
  out << fmt::format(R"(<text x="10" y="{}">cycles</text>)", kCycleLabelY) << '\n';
  if (clock_hz != 0)
    out << fmt::format(R"(<text x="10" y="{}">ms</text>)", kMillisecondLabelY) << '\n';
  const std::uint64_t step = tick_step(window.to - window.from, geometry.plot_width);
  // The first multiple of `step` at or after `from`, if one fits in 64 bits; every further tick
  // is checked against `to` before it is added, so none wraps past 2^64 to the front.
  const std::uint64_t past = window.from % step;
  const bool has_first =
      past == 0 || window.from <= std::numeric_limits<std::uint64_t>::max() - (step - past);
  std::string grid;
  for (std::uint64_t tick = window.from + (past == 0 ? 0 : step - past);
       has_first && tick <= window.to; tick += step) {
    const std::string x = px(geometry.x(tick));
    out << fmt::format(R"(<text class="tick" x="{}" y="{}">{}</text>)", x, kCycleLabelY,
                       grouped(tick));
    if (clock_hz != 0) {
      out << fmt::format(R"(<text class="tick" x="{}" y="{}">{}</text>)", x, kMillisecondLabelY,
                         milliseconds(ostrel_profile::cycles_to_ms(tick, clock_hz)));
    }
    out << '\n';
    grid += fmt::format("M{} {}V{}", x, kRowsTop - 4, rows_bottom);
    if (window.to - tick < step) break;
  }
  if (!grid.empty()) out << R"(<path class="grid" d=")" << grid << "\"/>\n";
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
                        TimelineLayout layout) {
  const std::vector<std::uint32_t> rows = tiles_shown(table, query);
  Geometry geometry;
  geometry.window = window;
  geometry.plot_width =
      std::max(layout.width, TimelineLayout::kMinimumWidth) - kLabelWidth - kRightMargin;
  geometry.row_height = std::max(layout.row_height, TimelineLayout::kMinimumRowHeight);
  geometry.scale =
      static_cast<double>(geometry.plot_width) / static_cast<double>(window.to - window.from);
  const std::uint64_t rows_bottom = geometry.row_top(rows.size());
  const std::uint64_t width = geometry.plot_width + kLabelWidth + kRightMargin;
  const std::uint64_t height = rows_bottom + kBottomMargin;

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" )"
                     R"(viewBox="0 0 {0} {1}" shape-rendering="crispEdges">)",
                     width, height)
      << "\n<title>ostrel timeline</title>\n";
  write_style(out, geometry);
  out << fmt::format(R"(<rect x="0" y="0" width="{}" height="{}" fill="#fff"/>)", width, height)
      << '\n';
  write_legend(out);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const std::uint64_t top = geometry.row_top(row);
    out << fmt::format(R"(<rect class="row" x="{}" y="{}" width="{}" height="{}"/>)"
                       R"(<text class="label" x="{}" y="{}">tile {}</text>)",
                       kLabelWidth, top, geometry.plot_width, geometry.row_height - 1,
                       kLabelWidth - 8,
                       px(static_cast<double>(top) + geometry.row_height / 2.0 + 4.0), rows[row])
        << '\n';
  }
  write_axis(out, geometry, table.clock_hz(), rows_bottom);

  RowPainter painter(out, geometry, table, rows, std::max(layout.merge_below, std::uint32_t{1}));
  ostrel_profile::visit_matches(table, query, [&](std::size_t tile, std::uint64_t row, auto at) {
    painter.add(tile, row, at);
  });
  painter.finish_row();

  const ostrel_profile::TimeAxis axis = ostrel_profile::time_axis(table, query.shared_clock);
  const std::uint64_t span = ostrel_profile::profile_span_cycles(table, axis);
  std::string title = fmt::format("clock {} Hz · {} tiles · {} samples, {} shown · span {}",
                                  grouped(table.clock_hz()), grouped(table.tile_count()),
                                  grouped(ostrel_profile::sample_count(table)),
                                  grouped(painter.shown()), cycles_text(span, table.clock_hz()));
  if (window.from != 0 || window.to != std::max<std::uint64_t>(span, 1)) {
    title += fmt::format(" · cycles {} to {}", grouped(window.from), grouped(window.to));
  }
  if (axis.crop != 0)
    title += fmt::format(" · entry span of {} cycles cropped", grouped(axis.crop));
  if (query.shared_clock) title += " · shared clock";
  out << fmt::format(R"(<text class="title" x="10" y="{}">{}</text>)", kTitleY, xml_escaped(title))
      << "\n</svg>\n";
}

}  // namespace ostrel_cli
