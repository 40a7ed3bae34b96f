#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::terrain {

// How the diffuse sky irradiance on a tilted surface is modelled.
enum class DiffuseModel : std::uint8_t { Isotropic = 0, Klucher = 1, Perez = 2 };

struct SolarParams {
  double latitude = 45.0;          // degrees, positive north
  std::uint32_t day = 172;         // day of the year, 1..365
  double transmittance = 0.7;      // clear-sky beam transmittance for one air mass
  double diffuse_fraction = 0.3;   // diffuse share of the global horizontal irradiance
  double solar_constant = 1367.0;  // W/m²
  double time_step = 0.5;          // hours between sun samples
  double albedo = 0.2;             // ground reflectance
  DiffuseModel diffuse_model = DiffuseModel::Isotropic;
};

// Daily irradiation in Wh/m², per component; NaN where a cell has no slope.
struct SolarRadiationResult {
  Raster<double> beam, diffuse, reflected, total;
};

// Clear-sky irradiation that each cell's plane receives over one day, from its
// slope and aspect in radians (aspect clockwise from north, facing downhill).
// The sun is sampled every `time_step` hours from sunrise; a cell shades only
// itself (the sun behind its own plane), never its neighbours. Level cells,
// which have a slope but no aspect, count as horizontal.
SolarRadiationResult solar_radiation(const Raster<double>& slope, const Raster<double>& aspect,
                                     const SolarParams& params);

}  // namespace velmora::terrain
