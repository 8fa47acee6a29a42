// Analytic Jacobian records and their column-compressed, coloured sparsity pattern.
#pragma once

#include <cstdint>
#include <vector>

#include "model/model_types.h"

struct SparsePattern {
  std::vector<unsigned int> leadindex;  // [columns + 1]: start of each column in `index`
  std::vector<unsigned int> index;      // [entries]: row of each non-zero, column by column
  std::vector<unsigned int> colorCols;  // [columns]: colour of each column, from 1
  uint32_t numberOfNonZeros = 0;
  uint32_t maxColors = 0;

  void clear() { *this = SparsePattern{}; }
  bool empty() const { return leadindex.empty(); }
};

struct JacobianData {
  uint32_t sizeCols = 0;
  uint32_t sizeRows = 0;
  uint32_t sizeTmpVars = 0;
  SparsePattern sparsePattern;
  std::vector<double> seedVars;    // [sizeCols]: the direction
  std::vector<double> tmpVars;     // [sizeTmpVars]: derivatives of torn intermediate variables
  std::vector<double> resultVars;  // [sizeRows]: directional derivative of the residuals
  JacobianColumnFunction constantEqnsFn = nullptr;
  int availability = 0;            // set-up state of the record (0: not set up)

  // Sizes the arrays; existing contents are replaced, never leaked.
  void resize(uint32_t cols, uint32_t rows, uint32_t tmp) {
    sizeCols = cols;
    sizeRows = rows;
    sizeTmpVars = tmp;
    seedVars.assign(cols, 0.0);
    tmpVars.assign(tmp, 0.0);
    resultVars.assign(rows, 0.0);
  }
};
