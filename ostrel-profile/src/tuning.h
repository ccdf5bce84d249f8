// The engine's tuning: every size and threshold that changes how fast a query, a calibration or
// the exchange role accounting runs, never what it returns. Each says which benchmark of
// `bench/run` justifies it; change one only with that benchmark's figures before and after.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel_profile::detail::tuning {

// --- A group's durations (DurationStore) ---

// A group's durations are listed as they come, never counted in place: an increment of a
// counter found through the group's pages cost as much as the rest of a sample's fold, where an
// append writes through a cursor (bench/run, query_default and table_query_default; the
// variants' query/bare). Percentiles are then taken by counting each value once the group is
// complete, when the durations span no more values than there are durations and at most this
// many, so that the counts stay in the caches; by radix selection otherwise.
inline constexpr std::uint64_t kDenseRanksUpTo = std::uint64_t{1} << 16;

// --- A group's intervals (IntervalUnion) ---

// Intervals that overlap nothing and arrive out of order would make every insertion into the
// runs shift many of them; past this budget, linear in the intervals, the rest are listed and
// sorted once (bench/run, variants uniform_drifting and narrow_drifting).
inline constexpr std::uint64_t kShiftsPerInterval = 8;
inline constexpr std::uint64_t kFreeShifts = 4096;
// Intervals that fall between runs are held, and merged into the runs once they number an eighth
// of the runs, and at least 64: a merge moves the runs, so each interval held pays for moving
// about eight, whatever order they come in. Inserting each one moved every run after it, and
// profiles of many samples per tile (steps of one kernel in thousands of phases, each tile's a
// little off the others') gave up on the runs and sorted every interval
// (bench/scale, the default query; bench/run, variant kernels_2000_varying).
inline constexpr std::size_t kRunsPerHeld = 8;
inline constexpr std::size_t kFewestHeld = 64;
// Steps of the search for the run an interval joins before it turns to a binary search: a tile's
// next interval lands on the run of its last one or a few after.
inline constexpr int kLinearRunSteps = 4;

// --- A group's phases (PhaseSet) ---

// The phase table stops growing at this many keys, about 128 KiB; later new keys are listed and
// counted once, sorted, when the group is summarised: a table far larger than the caches misses
// on every probe (bench/run, query_clustered_phases at two sizes).
inline constexpr std::uint64_t kSlottedPhases = 4096;

// --- Lists kept by a group (chunked lists) ---

// The first chunk fits a small group; the largest stays below the size at which an allocator
// maps fresh pages for every block (128 KiB by default in glibc), each of which then faults
// (bench/run, heap column of the variants).
inline constexpr std::size_t kFirstChunkValues = 256;
inline constexpr std::size_t kLargestChunkBytes = std::size_t{64} * 1024;

// --- Sorting a group's lists ---

// Below this many values a comparison sort beats the fixed cost of the radix passes
// (bench/run, query_clustered_phases and the drifting variants).
inline constexpr std::size_t kRadixSortFrom = 2048;
// Eleven bits a pass: three passes cover the 32 bits of an interval's start, or of a rank by
// which calibration orders its groups (of their kernel, then of their dimensions).
inline constexpr unsigned kGroupDigitBits = 11;

// --- The scan of a query ---

// Groups whose matches are folded as they are met. Past a few hundred groups their totals no
// longer stay in the caches, and a fold that lands on another group than the last misses them
// in a dozen places; from then on samples are kept and folded group by group at the end
// (bench/run, variants kernels_2000_varying and kernels_50000_varying).
inline constexpr std::size_t kFoldedGroups = 256;
// Unless the scan's matches so far came in runs of a group at least this long on average: then
// every group goes on folding, each run fetching its group's totals once, as when grouping by
// phase, a run of each phase's steps on every tile (bench/run, table_query_phase).
inline constexpr std::uint64_t kFoldedRun = 4;
// The fewest matches on the tile of that group, before it, that tell how they come; with fewer,
// the scan defers as it would otherwise.
inline constexpr std::uint64_t kFewestRunMatches = 64;
// Once a scan defers, a group that had folded at least one in this many of the scan's samples
// so far goes on folding as it is met: few groups can, so their totals stay in the caches. That
// is mostly the group of every sample without a kernel, half the samples of a profile grouped by
// kernel; deferring it wrote and read its samples once more, through a bucket too large to copy
// (bench/run, variants kernels_2000_varying and kernels_50000_varying, records and table). Folding
// the first 16 or 128 groups whatever their share made the scan slower than deferring them.
inline constexpr std::uint64_t kHeavyShare = 16;
// Deferred samples are kept in this many buckets by their group's number: appends write to a few
// hundred places that only ever grow at their ends, and a bucket, ordered by group once the scan
// is over, stays in the caches. A chain of blocks for every group made each append land on some
// group's last block, a cache miss once the groups are thousands; one list in scan order, ordered
// by group at the end, made every sample a miss of the cache and of the address translation when
// its group's turn came (bench/run, variants kernels_2000_varying and kernels_50000_varying,
// records and table).
inline constexpr std::size_t kDeferredBuckets = 256;
// A bucket of up to this many deferred samples is copied in group order once the scan is over,
// 1.3 MB at most; a larger one, which a group of millions of samples makes (that of every sample
// without a kernel), is read in place through pointers ordered by group, 8 bytes a sample of the
// bucket: its copy took the heap of the query of kernels_50000_varying from 40 to 50 bytes a
// matched sample (bench/run, heap column and query/bare on kernels_2000_varying and
// kernels_50000_varying).
inline constexpr std::size_t kCopiedBucketEntries = std::size_t{1} << 16;
// A group that opened after its scan began deferring has all its samples in its list, and is
// summarised from the list at once rather than folded sample by sample: its intervals sorted by
// start and swept, its percentiles selected, its phases sorted and counted. Folding them kept the
// interval union inserting and merging runs for samples that come one a tile at scattered times,
// and a phase table of its own for each of thousands of small groups cost more than sorting
// their few keys (bench/run, variants kernels_2000_varying and kernels_50000_varying, records and
// table). From this many values a sort is a radix sort of this many bits a digit, whose counts
// stay in the first-level cache however few values a group has.
inline constexpr std::size_t kListedRadixFrom = 256;
inline constexpr unsigned kListedDigitBits = 8;
// How many samples ahead the texts a query reads are fetched: far enough for a cache miss to
// resolve while the samples before are worked on, the records between streaming in meanwhile.
// 12 against 8: the metadata query 10% faster on every variant tried, the default query 5 to 15%
// on default and long_names, short_names' within its noise; 16 made short_names' default query
// 14% slower (bench/run, query_default and query_metadata on default, short_names, long_names).
inline constexpr std::size_t kTextLookahead = 12;
// A query's scan, and the role accounting of its matches, is split into stretches of a table's
// tiles only where each stretch holds at least this many samples, fewer scanning faster than a
// thread starts and its scan merges; a query's, moreover,
// only where the groups a stretch may open number at most `kFoldedGroups`, past which stretches
// defer their samples and opening, merging and summarising them again cost more than the split
// saves (bench/run, cold start of the command; the command's query of kernels_2000_varying and
// kernels_50000_varying shapes on 1 to 8 threads).
inline constexpr std::uint64_t kFewestSamplesPerStretch = std::uint64_t{1} << 18;
// The fewest candidates a sample list gathers before it cuts itself back to its limit.
inline constexpr std::uint64_t kCandidateBatch = 1024;

// --- Exchange role accounting ---

// From this many events the sweep radix sorts them: a comparison sort runs markedly faster on
// the many equal times of a short window than on the distinct times of a long one
// (exchange_roles/long_window against short_window).
inline constexpr std::size_t kEventRadixFrom = std::size_t{1} << 14;
// Digits of 8 bits keep each pass's 256 write positions in the first-level cache, so scattering
// distinct times costs little more than copying equal ones (the same benchmarks).
inline constexpr unsigned kEventDigitBits = 8;

// --- Calibration ---

// How many samples ahead calibration fetches a compute step's kernel text and its first few
// metadata entries, each on a cache line of its own (bench/run, calibration and calib/bare).
inline constexpr std::size_t kCalibrationLookahead = 8;
inline constexpr std::size_t kPrefetchedEntries = 4;

// How many groups calibration keeps for each position on a tile, the latest first: a sample's
// key is mostly one met at its position on the tiles before, and where steps at a position carry
// a few shapes of dimensions by turns, only the latest had been kept, and most samples were keyed
// anew from their texts (bench/run, calib/bare on default and short_names, whose steps carry two
// to four dimensions drawn per step). The others are tried only when the latest group's kernel is
// the sample's, so that positions whose kernel varies pay nothing more.
inline constexpr std::size_t kRecentGroups = 4;

// How many samples whose group is not that of their position on the tile before calibration
// keys before it looks their groups up, each lookup's slot fetched as its sample is keyed: enough
// for the misses of many to be outstanding at once (bench/run, calib/bare on kernels_2000_varying
// and kernels_50000_varying).
inline constexpr std::size_t kCalibrationBlock = 64;

// From this many groups on, tables indexed by group outgrow the caches: calibration looks up the
// groups of such samples that way, and orders its counts by group with a radix sort rather than
// by counting them into each group's range. Below it, both cost more than they save: a tenth of
// the calibration of profiles of a hundred groups (bench/run, calib/bare on default, against
// kernels_2000_varying and kernels_50000_varying).
inline constexpr std::size_t kManyCalibrationGroups = std::size_t{1} << 14;

// Up to this many values are sorted rather than counted on a table: a table spans at least 256
// cycles, and calibrating kernels_50000_varying, a million groups of one to three samples, spent
// most of its time clearing and scanning tables (bench/run, calib/bare).
inline constexpr std::size_t kSortedCycleValues = 64;

}  // namespace ostrel_profile::detail::tuning
