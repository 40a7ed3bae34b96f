// The Jacobi eigen-decomposition (closed forms, LAPACK through NumPy, scale
// invariance) and what Python cannot reach in pansharpening: metadata,
// nodata values that are not consulted, misaligned georeferencing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "embedded_python.hpp"
#include "pansharpening/jacobi_eigen.hpp"
#include "pansharpening/pansharpen.hpp"

namespace velmora::pansharpening {
namespace {

// Builds an n-by-n SquareMatrix from entries given in the order of its flat storage; the list is
// passed through unchecked, so callers must supply exactly n*n values.
SquareMatrix matrix(std::size_t n, std::initializer_list<double> values) {
  return SquareMatrix{n, std::vector<double>(values)};
}

// The trivial edges: an empty matrix yields no eigenvalues and an empty vector matrix, and a 1x1
// matrix is its own eigenvalue with eigenvector 1.
TEST(JacobiEigen, WorkedCases) {
  const auto empty = jacobi_eigen(SquareMatrix{});
  EXPECT_TRUE(empty.values.empty());
  EXPECT_TRUE(empty.vectors.a.empty());

  const auto one = jacobi_eigen(matrix(1, {4.5}));
  EXPECT_EQ(one.values, std::vector<double>{4.5});
  EXPECT_EQ(one.vectors.a, std::vector<double>{1.0});

  // Nothing to rotate: the diagonal in index order (unsorted), V = I.
  for (const double off : {0.0, 1e-13}) {
    // An off-diagonal of 1e-13 is treated as already zero, so no rotation is applied and the
    // values come back bit for bit as the diagonal.
    const auto d = jacobi_eigen(matrix(2, {1.0, off, off, 5.0}));
    EXPECT_EQ(d.values, (std::vector<double>{1.0, 5.0}));
    EXPECT_EQ(d.vectors.a, SquareMatrix::identity(2).a);
  }

  // d = 0: one rotation by pi/4; 3 lands in the first place.
  const auto r = jacobi_eigen(matrix(2, {2.0, 1.0, 1.0, 2.0}));
  // With equal diagonals 2 and 2 and off-diagonal 1, the eigenvalues are 2+1=3 and 2-1=1. The
  // expected rotation is built from the same std::cos and std::sin of pi/4, so the EXPECT_EQ below
  // compares bit for bit.
  const double c = std::cos(0.7853981633974483), s = std::sin(0.7853981633974483);
  EXPECT_DOUBLE_EQ(r.values[0], 3.0);
  EXPECT_DOUBLE_EQ(r.values[1], 1.0);
  // Exact equality fixes the layout of the stored vectors as {c, -s, s, c}, with the values
  // computed above.
  EXPECT_EQ(r.vectors.a, (std::vector<double>{c, -s, s, c}));
}

TEST(JacobiEigen, ThresholdsFollowTheMatrixScale) {
  // Scaling by a power of two scales every step exactly, so the rotations are
  // the same and so are the eigenvectors, whatever the magnitude.
  const auto base = matrix(3, {4.0, 1.0, 0.5, 1.0, 3.0, 0.25, 0.5, 0.25, 2.0});
  // The unscaled run is the reference. Scales of 2^-70, 2^-200 and 2^70 lie far below and above
  // it, so any threshold not relative to the matrix would change which rotations run and break the
  // exact comparisons.
  const auto reference = jacobi_eigen(base);
  for (const double scale : {0x1p-70, 0x1p-200, 0x1p+70}) {
    SquareMatrix scaled = base;
    for (double& v : scaled.a) v *= scale;
    const auto got = jacobi_eigen(scaled);
    EXPECT_EQ(got.vectors.a, reference.vectors.a) << scale;
    // Multiplying by a power of two is exact while nothing overflows or underflows, so each
    // eigenvalue must equal the reference times the scale exactly.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(got.values[k], reference.values[k] * scale);
  }
}

TEST(JacobiEigen, EndsOnMatricesWithoutFiniteEntries) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, inf}) {
    // The bad value appears as a symmetric off-diagonal pair and on the last diagonal entry. Only
    // termination and the count of values are checked, not what the values are.
    const auto d = jacobi_eigen(matrix(3, {1.0, bad, 0.5, bad, 2.0, 0.25, 0.5, 0.25, bad}));
    EXPECT_EQ(d.values.size(), 3u);
  }
}

// %.17g prints enough digits for each double to read back unchanged in Python. The trailing comma
// after the last element is legal in a Python list, and 40 bytes hold the longest such number plus
// its comma.
std::string python_list(const std::vector<double>& values) {
  std::string out = "[";
  char text[40];
  for (double v : values) {
    std::snprintf(text, sizeof text, "%.17g,", v);
    out += text;
  }
  return out + "]";
}

TEST(JacobiEigen, AgreesWithLapackUpToSign) {
  // A fixed seed gives the same matrices on every run; symmetric entries of sizes 2 to 7 at three
  // scales are compared with NumPy's eigh.
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal;
  for (std::size_t n = 2; n <= 7; ++n) {
    for (const double scale : {1.0, 1e-9, 1e9}) {
      SquareMatrix a{n, std::vector<double>(n * n)};
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) a(i, j) = a(j, i) = normal(rng) * scale;
      const auto ours = jacobi_eigen(a);
      // Our values come unsorted, so the script sorts them into eigh's ascending order. Values
      // must match within 1e-12 times the Frobenius norm. Eigenvectors are compared by absolute
      // dot product, so a flipped sign passes, and the columns must be orthonormal.
      testing::expect_python(
          "import numpy as np\n"
          "n = " + std::to_string(n) + "\n"
          "a = np.array(" + python_list(a.a) + ").reshape(n, n)\n"
          "values = np.array(" + python_list(ours.values) + ")\n"
          "vectors = np.array(" + python_list(ours.vectors.a) + ").reshape(n, n)\n"
          "w, v = np.linalg.eigh(a)\n"
          "norm = np.linalg.norm(a)\n"
          "order = np.argsort(values)\n"
          "assert np.allclose(values[order], w, rtol=0, atol=1e-12 * norm), (values, w)\n"
          "for k in range(n):\n"
          "    dot = abs(vectors[:, order[k]] @ v[:, k])\n"
          "    assert abs(dot - 1) < 1e-9, (k, dot)\n"
          "assert np.allclose(vectors.T @ vectors, np.eye(n), atol=1e-13)\n");
    }
  }
}

// Every raster built here shares one georeference: origin (500, 900), 2-unit cells with y falling
// row by row, and the same EPSG code. Any two of them therefore align.
Raster<double> raster(std::size_t rows, std::size_t cols, std::initializer_list<double> values) {
  auto r = Raster<double>::from_vec(Buffer<double>(values.begin(), values.end()), rows, cols);
  r.transform = GeoTransform{500.0, 2.0, 0.0, 900.0, 0.0, -2.0};
  r.crs = Crs::from_epsg(32633);
  return r;
}

TEST(Pansharpen, ResultsCarryPanMetadataAndIgnoreNodata) {
  auto pan = raster(2, 2, {1.0, 2.0, -9999.0, 4.0});
  pan.nodata = -9999.0;  // not consulted: -9999 is an ordinary pan value
  std::vector<Raster<double>> bands{raster(2, 2, {1, 2, 3, 4}), raster(2, 2, {2, 1, 4, 3})};
  bands[0].transform.origin_x += 1e-7;  // within the alignment tolerance
  for (const char* method : {"brovey", "gs", "pca"}) {
    const auto out = pansharpen(pan, bands, method);
    ASSERT_EQ(out.bands, 2u);
    for (std::size_t k = 0; k < out.bands; ++k) {
      const auto r = out.band(k);
      // Each output band takes the pan's transform and CRS. Its nodata is NaN, whatever nodata the
      // pan had.
      EXPECT_EQ(r.transform, pan.transform);
      EXPECT_EQ(r.crs, pan.crs);
      EXPECT_EQ(r.rows(), 2u);
      EXPECT_EQ(r.cols(), 2u);
      ASSERT_TRUE(r.nodata.has_value());
      EXPECT_TRUE(std::isnan(*r.nodata));
      // Cell 2 holds the pan's -9999, so it must be computed like any other cell and not turned
      // into NaN.
      EXPECT_FALSE(std::isnan(r.data[2])) << method;
    }
  }
  // A worked Brovey cell: the bands hold 3 and 4 at index 2, averaging 3.5, so band 0 becomes 3 *
  // (-9999 / 3.5).
  EXPECT_EQ(pansharpen(pan, bands, "brovey").band(0).data[2], 3.0 * (-9999.0 / 3.5));
}

TEST(Pansharpen, MisalignedBandsAreRefused) {
  const auto pan = raster(1, 2, {1.0, 2.0});
  auto band = raster(1, 2, {1.0, 2.0});
  // Only the CRS differs. The error numbers the pan as raster 0 and the bands from 1, so this
  // band, second in the list, is input raster 2.
  band.crs = Crs::from_epsg(4326);
  for (const char* method : {"brovey", "gs", "pca"}) {
    try {
      (void)pansharpen(pan, std::vector<Raster<double>>{raster(1, 2, {1, 2}), band}, method);
      // Reached only if pansharpen returned instead of throwing.
      FAIL() << method;
    } catch (const Error& e) {
      EXPECT_EQ(e.display(), "Misaligned rasters: CRS mismatch: input raster 2 is EPSG:4326 but "
                             "raster 0 is EPSG:32633");
    }
  }
}

}  // namespace
}  // namespace velmora::pansharpening
