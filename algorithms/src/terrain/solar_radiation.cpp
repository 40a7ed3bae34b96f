// Daily clear-sky irradiation of inclined cells: the sun's position is sampled
// every time step from sunrise (declination and eccentricity after Spencer
// 1971, air mass after Kasten and Young 1989), and each sample adds the beam
// on the cell's plane and the diffuse sky it sees; the light reflected by the
// surrounding ground is added once for the day. All sun geometry is worked out
// once per sample; a cell then costs a few products per sample.

#include "terrain/solar_radiation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "float_text.hpp"
#include "par_map.hpp"

namespace velmora::terrain {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kRadiansPerHour = 0.2617993877991494;  // pi / 12
constexpr double kCos85Degrees = 0.08715574274765814;
// Fewer hours between samples than this would only ask for millions of
// samples a day.
constexpr double kShortestTimeStep = 1e-4;

// The sun's path over one day at one latitude.
struct Day {
  double sin_declination, cos_declination;
  double sin_latitude, cos_latitude;
  double extraterrestrial;  // normal irradiance above the atmosphere, W/m²
  double sunrise, sunset;   // hours of local solar time
  bool polar_day;           // the sun never sets
  std::size_t intervals;    // sample intervals from sunrise to sunset
};

Day day_of(const SolarParams& p) {
  const double gamma = double(p.day - 1) * kTwoPi / 365.0;
  const double declination = 0.006918 - 0.399912 * std::cos(gamma) +
                             0.070257 * std::sin(gamma) - 0.006758 * std::cos(2.0 * gamma) +
                             0.000907 * std::sin(2.0 * gamma) - 0.002697 * std::cos(3.0 * gamma) +
                             0.00148 * std::sin(3.0 * gamma);
  const double eccentricity = 1.00011 + 0.034221 * std::cos(gamma) + 0.00128 * std::sin(gamma) +
                              0.000719 * std::cos(2.0 * gamma) + 0.000077 * std::sin(2.0 * gamma);
  const double latitude = p.latitude * kDegToRad;

  const double x = -std::tan(latitude) * std::tan(declination);
  double sunset_angle = 0.0;  // degrees; polar night when x > 1
  if (x < -1.0) {
    sunset_angle = 180.0;
  } else if (!(x > 1.0)) {
    sunset_angle = std::acos(x) * kRadToDeg;
  }
  const double half_day = sunset_angle / 15.0;

  Day day{};
  day.sin_declination = std::sin(declination);
  day.cos_declination = std::cos(declination);
  day.sin_latitude = std::sin(latitude);
  day.cos_latitude = std::cos(latitude);
  day.extraterrestrial = p.solar_constant * eccentricity;
  day.sunrise = 12.0 - half_day;
  day.sunset = 12.0 + half_day;
  day.polar_day = x < -1.0;
  // Negative or NaN counts become 0, huge ones saturate.
  const double intervals = std::ceil((day.sunset - day.sunrise) / p.time_step);
  day.intervals = intervals >= 0.0 ? (intervals < 1.8e19 ? std::size_t(intervals)
                                                          : std::numeric_limits<std::size_t>::max())
                                   : 0;
  return day;
}

// One sample with the sun above the horizon, with what every cell needs of it.
struct SunStep {
  double sin_altitude;
  double north, east;  // horizontal components of the unit vector towards the sun
  double beam_normal, diffuse_horizontal, global_horizontal;
  double zenith, cos_zenith, sin3_zenith;
  double klucher_f;
  double perez_f1, perez_f2;
};

// Perez et al. 1990: (f11, f12, f13, f21, f22, f23) per sky-clearness bin.
constexpr std::array<std::array<double, 6>, 8> kPerezCoefficients = {{
    {-0.008, 0.588, -0.062, -0.060, 0.072, -0.022},
    {0.130, 0.683, -0.151, -0.019, 0.066, -0.029},
    {0.330, 0.487, -0.221, 0.055, -0.064, -0.026},
    {0.568, 0.187, -0.295, 0.109, -0.152, -0.014},
    {0.873, -0.392, -0.362, 0.226, -0.462, 0.001},
    {1.132, -1.237, -0.412, 0.288, -0.823, 0.056},
    {1.060, -1.600, -0.359, 0.264, -1.127, 0.131},
    {0.678, -0.327, -0.250, 0.156, -1.377, 0.251},
}};

// The circumsolar (F1) and horizon (F2) brightening of the Perez sky.
void set_perez_factors(SunStep& s, double air_mass, double perez_beam, double extraterrestrial) {
  if (s.diffuse_horizontal < 1e-6) return;  // no diffuse light: I_d is 0 anyway
  const double z = s.zenith;
  const double z3 = 1.041 * z * z * z;
  const double clearness = ((perez_beam + s.diffuse_horizontal) / s.diffuse_horizontal + z3) /
                           (1.0 + z3);
  constexpr std::array<double, 7> kBinFloors = {6.2, 4.5, 2.8, 1.95, 1.5, 1.23, 1.065};
  std::size_t bin = 0;  // 0-based; the first floor reached names bin 8, 7, ...
  for (std::size_t k = 0; k < kBinFloors.size(); ++k) {
    if (clearness >= kBinFloors[k]) {
      bin = kBinFloors.size() - k;
      break;
    }
  }
  const auto& f = kPerezCoefficients[bin];
  const double brightness = air_mass * s.diffuse_horizontal / extraterrestrial;
  s.perez_f1 = std::max(0.0, f[0] + f[1] * brightness + f[2] * z);
  s.perez_f2 = f[3] + f[4] * brightness + f[5] * z;
}

struct SunPath {
  std::vector<SunStep> steps;  // samples with the sun up, in time order
  double global_day = 0.0;     // horizontal global irradiation of the day, Wh/m²
};

SunPath sun_path(const SolarParams& p) {
  const Day day = day_of(p);
  SunPath path;
  for (std::size_t i = 0;; ++i) {
    const double t = day.sunrise + double(i) * p.time_step;
    if (t > day.sunset) break;
    // Under the midnight sun, 24 h after sunrise is sunrise again.
    if (day.polar_day && t >= day.sunset) break;

    const double hour_angle = (t - 12.0) * kRadiansPerHour;
    const double sin_alt = std::cos(hour_angle) * (day.cos_declination * day.cos_latitude) +
                           day.sin_latitude * day.sin_declination;
    if (!(sin_alt <= 0.0)) {
      const double altitude = std::asin(sin_alt);
      const double cos_alt = std::cos(altitude);
      const double r = std::clamp((day.sin_declination - day.sin_latitude * sin_alt) /
                                      (day.cos_latitude * cos_alt),
                                  -1.0, 1.0);
      double azimuth = std::acos(r);
      if (hour_angle > 0.0) azimuth = kTwoPi - azimuth;

      const double air_mass =
          1.0 / (sin_alt + 0.50572 * std::pow(altitude * kRadToDeg + 6.07995, -1.6364));
      const double beam_normal = day.extraterrestrial * std::pow(p.transmittance, air_mass);
      const double global = beam_normal * sin_alt / (1.0 - p.diffuse_fraction);
      const double diffuse = p.diffuse_fraction * global;
      const double zenith = kHalfPi - altitude;
      const double sin_zenith = std::sin(zenith);

      SunStep s{};
      s.sin_altitude = sin_alt;
      s.north = cos_alt * std::cos(azimuth);
      s.east = cos_alt * std::sin(azimuth);
      s.beam_normal = beam_normal;
      s.diffuse_horizontal = diffuse;
      s.global_horizontal = global;
      s.zenith = zenith;
      s.cos_zenith = std::cos(zenith);
      s.sin3_zenith = sin_zenith * sin_zenith * sin_zenith;
      if (global > 1e-6) {
        const double share = diffuse / global;
        s.klucher_f = 1.0 - share * share;
      }
      const double perez_beam = sin_alt > 0.01 ? beam_normal : 0.0;
      set_perez_factors(s, air_mass, perez_beam, day.extraterrestrial);
      path.steps.push_back(s);
      path.global_day += global * p.time_step;
    }
    if (i == day.intervals) break;
  }
  return path;
}

// A cell's plane: the cosine of its slope and the horizontal components of its
// normal (sin slope towards the aspect), so that the cosine of incidence of a
// sample is sin(alt) cos(slope) + cos(alt) sin(slope) cos(azimuth - aspect).
struct Plane {
  double slope, cos_slope, sin_slope;
  double north, east;

  static Plane of(double slope, double aspect) {
    // A level cell has no aspect; with no slope the aspect takes no part.
    if (std::isnan(aspect)) return {0.0, 1.0, 0.0, 0.0, 0.0};
    const double s = std::sin(slope);
    return {slope, std::cos(slope), s, s * std::cos(aspect), s * std::sin(aspect)};
  }

  double cos_incidence(const SunStep& sun) const noexcept {
    return sun.sin_altitude * cos_slope + (sun.north * north + sun.east * east);
  }
};

struct CellIrradiation {
  double beam = 0.0, diffuse = 0.0;
};

template <DiffuseModel Model>
CellIrradiation irradiate(const Plane& plane, std::span<const SunStep> steps, double time_step) {
  const double sky = (1.0 + plane.cos_slope) / 2.0;  // share of the sky dome the plane sees
  double klucher_tilt = 0.0;
  if constexpr (Model == DiffuseModel::Klucher) {
    const double h = std::sin(plane.slope / 2.0);
    klucher_tilt = h * h * h;
  }
  CellIrradiation sum;
  for (const SunStep& sun : steps) {
    const double cos_i = plane.cos_incidence(sun);
    if (cos_i > 0.0) sum.beam += sun.beam_normal * cos_i * time_step;
    const double c = std::max(cos_i, 0.0);
    double diffuse = 0.0;
    if constexpr (Model == DiffuseModel::Isotropic) {
      diffuse = sun.diffuse_horizontal * sky;
    } else if constexpr (Model == DiffuseModel::Klucher) {
      diffuse = sun.diffuse_horizontal * sky * (1.0 + sun.klucher_f * klucher_tilt) *
                (1.0 + sun.klucher_f * (c * c) * sun.sin3_zenith);
    } else if (!(sun.diffuse_horizontal < 1e-6)) {
      diffuse = sun.diffuse_horizontal *
                ((1.0 - sun.perez_f1) * sky +
                 sun.perez_f1 * c / std::max(sun.cos_zenith, kCos85Degrees) +
                 sun.perez_f2 * plane.sin_slope);
    }
    sum.diffuse += diffuse * time_step;
  }
  return sum;
}

template <DiffuseModel Model>
SolarRadiationResult irradiate_grid(const Raster<double>& slope, const Raster<double>& aspect,
                                    const SunPath& path, const SolarParams& p) {
  const std::size_t rows = slope.rows(), cols = slope.cols();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::array<Grid<double>, 4> out;
  for (auto& grid : out) grid = Grid<double>::uninitialized(rows, cols);
  const double ground = p.albedo * path.global_day;

  par_for_rows(rows, [&](std::size_t r) {
    const auto beta = slope.data.row(r), a = aspect.data.row(r);
    auto beam = out[0].row(r), diffuse = out[1].row(r), reflected = out[2].row(r),
         total = out[3].row(r);
    for (std::size_t c = 0; c < cols; ++c) {
      if (std::isnan(beta[c])) {
        beam[c] = diffuse[c] = reflected[c] = total[c] = nan;
        continue;
      }
      const Plane plane = Plane::of(beta[c], a[c]);
      const CellIrradiation sum = irradiate<Model>(plane, path.steps, p.time_step);
      beam[c] = sum.beam;
      diffuse[c] = sum.diffuse;
      reflected[c] = (1.0 - plane.cos_slope) * ground * 0.5;
      total[c] = (sum.beam + sum.diffuse) + reflected[c];
    }
  });
  return {Raster<double>::derived_from(slope, std::move(out[0])),
          Raster<double>::derived_from(slope, std::move(out[1])),
          Raster<double>::derived_from(slope, std::move(out[2])),
          Raster<double>::derived_from(slope, std::move(out[3]))};
}

}  // namespace

SolarRadiationResult solar_radiation(const Raster<double>& slope, const Raster<double>& aspect,
                                     const SolarParams& params) {
  if (slope.rows() != aspect.rows() || slope.cols() != aspect.cols())
    throw Error::size_mismatch(slope.rows(), slope.cols(), aspect.rows(), aspect.cols());
  if (params.day == 0 || params.day > 365) throw Error::algorithm("Day must be 1-365");
  if (!(params.time_step >= kShortestTimeStep) || !std::isfinite(params.time_step))
    throw Error::invalid_parameter("time_step", plain_float_text(params.time_step),
                                   "must be a finite number of hours, at least 0.0001");
  if (slope.has_no_cells()) {
    const auto empty = Raster<double>::empty_like(slope);
    return {empty, empty, empty, empty};
  }

  const SunPath path = sun_path(params);
  switch (params.diffuse_model) {
    case DiffuseModel::Klucher:
      return irradiate_grid<DiffuseModel::Klucher>(slope, aspect, path, params);
    case DiffuseModel::Perez:
      return irradiate_grid<DiffuseModel::Perez>(slope, aspect, path, params);
    case DiffuseModel::Isotropic: break;
  }
  return irradiate_grid<DiffuseModel::Isotropic>(slope, aspect, path, params);
}

}  // namespace velmora::terrain
