#pragma once
// One-dimensional total-variation denoising: the x minimising
// 1/2 sum (x_k - y_k)^2 + lambda sum |x_{k+1} - x_k|, a piecewise-constant
// fit that keeps steps and removes small wiggles.

#include <span>
#include <vector>

namespace velmora::fluvial {

// Condat's direct algorithm (2013), restarting the scan after each run it
// closes. `lambda` must be greater than 0.
std::vector<double> tv_denoise(std::span<const double> y, double lambda);

}  // namespace velmora::fluvial
