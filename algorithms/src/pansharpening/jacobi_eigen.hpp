#pragma once
// Eigenvalues and eigenvectors of a small real symmetric matrix by the
// classical Jacobi method (Jacobi 1846; Golub and Van Loan, "Matrix
// Computations", 8.5): each step rotates away the largest off-diagonal element.

#include <cstddef>
#include <vector>

namespace velmora::pansharpening {

// A square matrix, row-major: element (r, c) is at r * n + c.
struct SquareMatrix {
  std::size_t n = 0;
  std::vector<double> a;

  static SquareMatrix identity(std::size_t n);
  double& operator()(std::size_t r, std::size_t c) { return a[r * n + c]; }
  double operator()(std::size_t r, std::size_t c) const { return a[r * n + c]; }
};

struct EigenDecomposition {
  std::vector<double> values;  // in the order of the diagonal, unsorted
  SquareMatrix vectors;        // column k belongs to values[k]
};

// `symmetric` must be symmetric. Rotations stop when no off-diagonal element
// exceeds 1e-12 times the matrix's Frobenius norm, or after 100 n^2 of them.
EigenDecomposition jacobi_eigen(const SquareMatrix& symmetric);

}  // namespace velmora::pansharpening
