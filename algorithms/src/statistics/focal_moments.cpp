// Focal moments from double-double window sums of v and v^2 (the shared
// window-sums engine): every window costs the same whatever its size, and its
// result depends on its own cells only, rounded as a fresh sum over them
// would be.
//
// Two kinds of window are recomputed from their values instead:
//  - windows holding an infinity, which the sums leave out; they get what the
//    plain statistic gives on their values (an infinity, or NaN for inf - inf);
//  - standard deviations too small next to the window's mean square for the
//    sums to resolve (flats, and windows of nearly equal values); those are
//    worked out about the window's mean, which gives exactly 0 on a flat.

#include "statistics/focal_moments.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "par_map.hpp"
#include "statistics/focal_extremes.hpp"
#include "statistics/focal_statistic.hpp"
#include "window/window_sums.hpp"

namespace velmora::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the raster holds that the sums must keep track of.
struct Survey {
  bool gaps = false;        // invalid cells: windows count their cells
  bool infinities = false;  // valid infinite cells: windows count those too
};

Survey survey(const Raster<double>& raster) {
  std::vector<std::uint8_t> gaps(raster.rows()), infinities(raster.rows());
  const bool has_nodata = raster.nodata.has_value();
  const double nodata = has_nodata ? *raster.nodata : 0.0;
  par_for_rows(raster.rows(), [&](std::size_t r) {
    const std::span<const double> row = raster.data.row(r);
    // One quick count of what is not a finite number, then a closer look
    // only at rows that have some (or where a nodata value may hide).
    std::size_t unusual = 0;
    for (const double v : row) unusual += !(std::abs(v) <= std::numeric_limits<double>::max());
    if (unusual == 0 && !has_nodata) return;
    for (const double v : row) {
      const bool invalid = v != v || (has_nodata && v == nodata);
      gaps[r] |= invalid;
      infinities[r] |= !invalid && std::abs(v) > std::numeric_limits<double>::max();
    }
  });
  return {std::ranges::any_of(gaps, [](auto g) { return g != 0; }),
          std::ranges::any_of(infinities, [](auto i) { return i != 0; })};
}

// The population standard deviation of finite values, taken about their
// correctly rounded mean in double-double.
double accurate_std(std::span<const double> values) {
  const double n = double(values.size());
  DoubleDouble sum{};
  for (const double v : values) sum = detail::accumulate(sum, {v, 0.0});
  const double mean = (sum / n).hi;
  DoubleDouble deviations{}, squares{};
  for (const double v : values) {
    const DoubleDouble d = two_sum(v, -mean);  // exact
    DoubleDouble d2 = two_prod(d.hi, d.hi);
    d2.lo += 2.0 * d.hi * d.lo;
    deviations = detail::accumulate(deviations, d);
    squares = detail::accumulate(squares, d2);
  }
  const double variance = ((squares - deviations * deviations / n) / n).hi;
  return std::sqrt(std::max(variance, 0.0));
}

// (a.hi + a.lo) / n, rounded once: an estimate from the reciprocal, then a
// correction by the exact remainder a - q n (written out so that a row of
// quotients vectorises, with a single division).
inline double quotient(DoubleDouble a, double n) noexcept {
  const double inverse = 1.0 / n;
  const double q = a.hi * inverse;
  const DoubleDouble p = two_prod(q, n);
  const DoubleDouble r = two_sum(a.hi, -p.hi);
  return q + (r.hi + ((r.lo - p.lo) + a.lo)) * inverse;
}

// The relative error bound of n sum(v^2) - sum(v)^2 from the window sums,
// for windows 2R + 1 wide: a variance below this fraction of the window's
// mean square is not resolved to a double's precision.
double unresolvable_spread(std::size_t width) {
  const double w = double(width);
  return 3.0 * (w * w + 4.0 * w + 1.0) * std::ldexp(1.0, -51);
}

class MomentPass {
 public:
  MomentPass(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
             bool square)
      : raster_(raster),
        half_widths_(half_widths),
        square_(square),
        radius_(half_widths.size() / 2),
        survey_(survey(raster)),
        tally_{survey_.gaps || !square, survey_.infinities} {
    // Without gaps, a square window counts the cells of its clipped extent.
    if (!tally_.count) {
      extent_.resize(raster.cols());
      for (std::size_t c = 0; c < extent_.size(); ++c) extent_[c] = double(span(c, raster.cols()));
    }
  }

  // Runs the engine with N value sums, then finish(r, c, sums, i, n) for every
  // window that holds a valid cell and no infinity, where sums.at(i) holds
  // the window's sums and n is its count; the others become NaN (no valid
  // cell) or direct(r, c).
  template <std::size_t N, class Finish, class Direct>
  Grid<double> run(Finish&& finish, Direct&& direct) const {
    const std::size_t rows = raster_.rows(), cols = raster_.cols();
    auto sample = [&](std::size_t r, SumsRow<N>& x, std::size_t at, std::size_t c0, std::size_t c1) {
      sample_row<N>(r, x, at, c0, c1);
    };
    auto finish_cells = [&](std::size_t r, const SumsRow<N>& sums, std::size_t at,
                            std::size_t first, std::size_t last, std::span<double> out) {
      // sums.at(at + c - first) holds the window of column c.
      const std::size_t shift = at - first;
      if (tally_.count) {
        for (std::size_t c = first; c < last; ++c)
          out[c] = finish(r, c, sums, c + shift, sums.count[c + shift]);
        for (std::size_t c = first; c < last; ++c)
          if (sums.count[c + shift] == 0.0) out[c] = kNaN;
      } else {  // every cell is valid: a window counts the cells of its extent
        const double rows_in = double(span(r, rows));
        for (std::size_t c = first; c < last; ++c)
          out[c] = finish(r, c, sums, c + shift, rows_in * extent_[c]);
      }
      if (tally_.nonfinite)
        for (std::size_t c = first; c < last; ++c)
          if (sums.nonfinite[c + shift] > 0.0) out[c] = direct(r, c);
    };
    if (square_)
      return sweep_window_sums<N>(rows, cols, radius_, 0, tally_, sample, finish_cells);
    return sweep_disc_sums<N>(rows, cols, half_widths_, tally_, sample, finish_cells);
  }

  std::vector<double> gathered(std::size_t r, std::size_t c) const {
    std::vector<double> values;
    gather_window(raster_, r, c, half_widths_, values);
    return values;
  }

  std::size_t width() const noexcept { return 2 * radius_ + 1; }

 private:
  // Cells of an axis of n within the radius of i.
  std::size_t span(std::size_t i, std::size_t n) const noexcept {
    const std::size_t lo = i >= radius_ ? i - radius_ : 0;
    const std::size_t hi = std::min(n - 1, i + std::min(radius_, n));
    return hi - lo + 1;
  }

  // v (and v^2, exactly) of each valid finite cell; zero elsewhere.
  template <std::size_t N>
  void sample_row(std::size_t r, SumsRow<N>& x, std::size_t at, std::size_t c0,
                  std::size_t c1) const {
    const double* __restrict v = raster_.data.row(r).data() + c0;
    double* __restrict value = x.hi[0].data() + at;
    const std::size_t cols = c1 - c0;
    if (!survey_.gaps && !survey_.infinities) {
      std::copy_n(v, cols, value);
      if (tally_.count) std::fill_n(x.count.begin() + std::ptrdiff_t(at), cols, 1.0);
    } else {
      const bool has_nodata = raster_.nodata.has_value();
      const double nodata = has_nodata ? *raster_.nodata : 0.0;
      double* count = tally_.count ? x.count.data() + at : nullptr;
      double* nonfinite = tally_.nonfinite ? x.nonfinite.data() + at : nullptr;
      for (std::size_t c = 0; c < cols; ++c) {
        const bool valid = v[c] == v[c] && !(has_nodata && v[c] == nodata);
        const bool finite = std::abs(v[c]) <= std::numeric_limits<double>::max();
        value[c] = valid && finite ? v[c] : 0.0;
        if (count) count[c] = valid ? 1.0 : 0.0;
        if (nonfinite) nonfinite[c] = valid && !finite ? 1.0 : 0.0;
      }
    }
    if constexpr (N == 2) {
      double* __restrict hi = x.hi[1].data() + at;
      double* __restrict lo = x.lo[1].data() + at;
      for (std::size_t c = 0; c < cols; ++c) {
        const DoubleDouble square = two_prod(value[c], value[c]);
        hi[c] = square.hi;
        lo[c] = square.lo;
      }
    }
  }

  const Raster<double>& raster_;
  const std::vector<std::size_t>& half_widths_;
  bool square_;
  std::size_t radius_;
  Survey survey_;
  Tally tally_;
  std::vector<double> extent_;  // cells of each column's clipped window row
};

// Cells whose standard deviation the sums could not resolve.
struct Unresolved {
  std::size_t r, c;
};

// A quiet NaN with a payload no arithmetic produces, so that it tells a cell
// left for the second pass from a window without valid cells.
constexpr std::uint64_t kUnresolvedBits = 0x7ff8'0000'5eed'0001ull;
const double kUnresolvedMark = std::bit_cast<double>(kUnresolvedBits);
bool is_unresolved_mark(double v) { return std::bit_cast<std::uint64_t>(v) == kUnresolvedBits; }

// Recomputes the unresolved cells: exactly 0 where the window is flat (its
// valid minimum equals its maximum), about the window's mean elsewhere. When
// many windows are unresolved (large flats), flatness comes from two sliding
// extremes rather than from walking every window.
void resolve(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
             bool square, const MomentPass& pass, const std::vector<Unresolved>& cells,
             Grid<double>& out) {
  if (cells.empty()) return;
  double window_cells = 0.0;
  for (const std::size_t h : half_widths) window_cells += double(2 * h + 1);
  const bool survey_flats =
      double(cells.size()) * window_cells > 4.0 * double(raster.rows() * raster.cols());
  Grid<double> low, high;
  if (survey_flats) {
    low = focal_extreme(raster, half_widths, square, ExtremeKind::Min);
    high = focal_extreme(raster, half_widths, square, ExtremeKind::Max);
  }
  par_for_rows(cells.size(), [&](std::size_t i) {
    const auto [r, c] = cells[i];
    if (survey_flats && low(r, c) == high(r, c)) {
      out(r, c) = 0.0;
    } else {
      out(r, c) = accurate_std(pass.gathered(r, c));
    }
  });
}

}  // namespace

Grid<double> focal_moment(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                          bool square, Moment moment) {
  const MomentPass pass(raster, half_widths, square);
  auto direct = [&](FocalStatistic::Kind kind) {
    return [&pass, kind](std::size_t r, std::size_t c) {
      std::vector<double> values = pass.gathered(r, c);
      return compute_statistic(values, {kind});
    };
  };
  switch (moment) {
    case Moment::Count:
      return pass.run<1>([](std::size_t, std::size_t, const SumsRow<1>&, std::size_t, double n) {
        return n;
      },
                         direct(FocalStatistic::Kind::Count));
    case Moment::Sum:
      return pass.run<1>(
          [](std::size_t, std::size_t, const SumsRow<1>& s, std::size_t i, double) {
            return s.hi[0][i] + s.lo[0][i];
          },
          direct(FocalStatistic::Kind::Sum));
    case Moment::Mean:
      return pass.run<1>(
          [](std::size_t, std::size_t, const SumsRow<1>& s, std::size_t i, double n) {
            return quotient({s.hi[0][i], s.lo[0][i]}, n);
          },
          direct(FocalStatistic::Kind::Mean));
    case Moment::StdDev: {
      const double unresolvable = unresolvable_spread(pass.width());
      // Cells the sums cannot resolve are marked in the output itself with a
      // NaN of their own payload: a row's cells may be finished by several
      // tasks at once (column strips), so nothing shared is appended to here.
      Grid<double> out = pass.run<2>(
          [&](std::size_t, std::size_t, const SumsRow<2>& s, std::size_t i, double n) {
            // n^2 variance = n sum(v^2) - sum(v)^2, almost exact in double-double.
            const DoubleDouble sum{s.hi[0][i], s.lo[0][i]}, squares{s.hi[1][i], s.lo[1][i]};
            const DoubleDouble scaled = squares * n;
            const DoubleDouble spread = scaled - sum * sum;
            if (!(spread.hi > unresolvable * scaled.hi)) return kUnresolvedMark;
            return std::sqrt(spread.hi / (n * n));
          },
          direct(FocalStatistic::Kind::StdDev));
      const std::vector<Unresolved> cells =
          par_collect_rows<Unresolved>(raster.rows(), [&](std::size_t r, auto& found) {
            const std::span<const double> row = std::as_const(out).row(r);
            for (std::size_t c = 0; c < row.size(); ++c)
              if (is_unresolved_mark(row[c])) found.push_back({r, c});
          });
      resolve(raster, half_widths, square, pass, cells, out);
      return out;
    }
  }
  return Grid<double>{};
}

}  // namespace velmora::stats
