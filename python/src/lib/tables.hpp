#pragma once
// The function tables of the module, one per group of related functions. Each
// lives in the file of the same name (under lib/, the remote-data ones under
// remote/); the module entry registers their entries in the fixed order of
// registration_order.cpp.

#include <span>

#include "binding/function.hpp"

namespace velmora::python {

using FunctionTable = std::span<const FunctionDef>;

FunctionTable terrain_functions();            // slope, aspect, shading, curvatures
FunctionTable terrain_index_functions();      // TPI/TRI/DEV, VRM, landforms, smoothing, contours
FunctionTable hydrology_functions();          // D8, filling, breaching, accumulation, TWI, HAND
FunctionTable hydrology_routing_functions();  // D-infinity, watersheds, orders, MFD, facets
FunctionTable visibility_functions();         // viewsheds, horizons, sky view, openness
FunctionTable fluvial_functions();            // chi, k_sn, knickpoints, concavity, divides, Melton
FunctionTable interpolation_functions();      // IDW, nearest and natural neighbour, kriging
FunctionTable temporal_functions();           // linear trend, Mann-Kendall
FunctionTable model_application_functions();  // predict_raster, extract_at_points
FunctionTable spectral_index_functions();     // normalised differences, EVI, SAVI, BSI, ...
FunctionTable radar_functions();              // decibels, water masks, Lee filters
FunctionTable pansharpening_functions();      // Brovey, Gram-Schmidt, PCA
FunctionTable relief_functions();             // shaded-relief rendering
FunctionTable radiation_valley_functions();   // sun, wind, valley flatness and depth, cost
FunctionTable mass_flow_functions();          // LAHARZ, energy cone
FunctionTable classification_functions();     // k-means, ISODATA
FunctionTable texture_functions();            // GLCM features, Sobel, Laplacian
FunctionTable segmentation_functions();       // SLIC, graph segmentation
FunctionTable statistics_functions();         // focal and zonal statistics
FunctionTable morphology_functions();         // grey-level erosion, dilation and their compositions
FunctionTable landscape_functions();          // patches, moving-window diversity, landscape metrics
FunctionTable cog_functions();                // remote COG reads: cog_fetch, cog_fetch_full, cog_info
FunctionTable stac_functions();               // STAC search and Planetary Computer signing
FunctionTable composite_functions();          // cloud-free median composites from a STAC catalogue

// Every table above, for the module entry.
std::span<const FunctionTable> all_function_tables();

}  // namespace velmora::python
