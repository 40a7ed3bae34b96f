/*
 * Holds the single list of Python names in the order the module adds its functions and lists them
 * in __all__. At import, the module maps every table entry by the docstring text before its first
 * '(', then walks this list and adds each name found in that map. A name listed here with no table
 * entry is skipped. A table entry whose name is missing here, or a name listed twice, leaves the
 * added count different from the map size, and the import fails with SystemError.
 */
#include "registration_order.hpp"

namespace velmora::python {

// Returns a view of static storage, valid for the life of the process. Callers may keep it without
// copying.
std::span<const std::string_view> registration_order() {
  // Storage is static so the returned span never dangles. The spelling of each entry must match
  // its docstring prefix exactly, including case.
  static constexpr std::string_view kOrder[] = {
      "slope", "aspect_degrees", "hillshade_compute", "multidirectional_hillshade",
      "curvature_compute", "tpi_compute", "tri_compute", "geomorphons_compute",
      "northness_compute", "eastness_compute",
      "dev_compute", "shape_index_compute", "curvedness_compute", "sky_view_factor_compute",
      "uncertainty_slope", "viewshed_compute", "openness_positive", "openness_negative",
      "mrvbf_compute", "vrm_compute",
      "advanced_curvature", "fill_depressions", "priority_flood_fill", "flow_direction_d8",
      "flow_direction_dinf", "flow_accumulation_d8", "twi_compute", "hand_compute",
      "breach_fill", "flow_accumulation_mfd_compute",
      "stream_network_compute", "ndvi_compute", "ndwi_compute", "savi_compute",
      "normalized_diff", "mndwi_compute", "nbr_compute", "evi_compute", "bsi_compute",
      "ndre_compute",
      "gndvi_compute", "ngrdi_compute", "reci_compute", "ndsi_compute", "ndbi_compute",
      "ndmi_compute", "msavi_compute", "evi2_compute", "morph_erode", "morph_dilate",
      "morph_opening", "morph_closing", "morph_gradient", "morph_top_hat", "morph_black_hat",
      "focal_mean", "focal_std", "focal_range", "focal_min", "focal_max",
      "focal_sum", "focal_median", "solar_radiation_compute", "surface_area_ratio_compute",
      "valley_depth_compute", "convergence_index_compute", "landform_classification_compute",
      "wind_exposure_compute", "contour_lines_compute", "cost_distance_compute",
      "feature_preserving_smoothing_compute", "gaussian_smoothing_compute",
      "log_transform_compute", "accumulation_zones_compute", "viewshed_xdraw_compute",
      "horizon_angle_map_compute", "watershed_compute", "flow_accumulation_tfga_compute",
      "flow_accumulation_adaptive_mfd", "priority_flood_flat_compute",
      "strahler_order_compute", "flow_path_length_compute", "kmeans_compute", "isodata_compute",
      "idw_interpolation", "nearest_neighbor_interpolation", "natural_neighbor_interpolation",
      "label_patches_compute", "shannon_diversity_compute", "simpson_diversity_compute",
      "patch_density_compute", "landscape_metrics_compute", "sobel_edge_compute",
      "laplacian_compute", "haralick_glcm_compute", "extract_at_points", "predict_raster",
      "relief_compute", "sar_linear_to_db", "sar_db_to_linear",
      "sar_dual_pol_water_index", "sar_water_mask", "sar_lee_filter",
      "excess_topography_compute", "energy_cone_compute", "laharz_compute",
      "melton_ruggedness_compute", "chi_compute", "ksn_compute", "knickpoints_compute",
      "concavity_compute", "divide_migration_compute", "zonal_statistics_compute",
      "ordinary_kriging_interpolation", "linear_trend_compute", "mann_kendall_compute",
      "slic_compute", "felzenszwalb_compute", "pansharpen_compute",
      "cog_fetch", "cog_fetch_full", "cog_info", "stac_search", "stac_sign_href", "composite",
  };
  // Pins the count, so adding or removing a name fails the build until this number is updated with
  // it.
  static_assert(std::size(kOrder) == 125);
  return kOrder;
}

}  // namespace velmora::python
