// Analytic Jacobian records and their column-compressed, coloured sparsity pattern.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/model_types.h"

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

// The seeds of one colour set to 1 for the guard's lifetime and back to 0 when it ends, on every
// path (a column function that raises included), so the next evaluation starts from zero seeds.
class ColourSeeds {
 public:
  ColourSeeds(JacobianData& jac, unsigned colour, size_t cols) : jac_(jac), colour_(colour), cols_(cols) {
    set(1.0);
  }
  ~ColourSeeds() { set(0.0); }
  ColourSeeds(const ColourSeeds&) = delete;
  ColourSeeds& operator=(const ColourSeeds&) = delete;

 private:
  void set(double value) {
    for (size_t j = 0; j < cols_; ++j) {
      if (jac_.sparsePattern.colorCols[j] == colour_) jac_.seedVars[j] = value;
    }
  }
  JacobianData& jac_;
  const unsigned colour_;
  const size_t cols_;
};

// Evaluates the first `cols` columns of `jac` colour by colour: per colour one call of `columnFn`
// with that colour's seeds, then store(column, row, value) for every non-zero of each column of
// the colour. Columns, rows and entries beyond the record's arrays are left out.
template <class Store>
void evaluateColouredColumns(RuntimeData* data, ThreadData* threadData, JacobianData& jac,
                             JacobianColumnFunction columnFn, size_t cols, Store&& store) {
  const SparsePattern& sp = jac.sparsePattern;
  cols = std::min<size_t>({cols, jac.sizeCols, sp.colorCols.size(), jac.seedVars.size(),
                           sp.leadindex.empty() ? 0 : sp.leadindex.size() - 1});
  for (unsigned colour = 1; colour <= sp.maxColors; ++colour) {
    const ColourSeeds seeds(jac, colour, cols);
    columnFn(data, threadData, &jac, nullptr);
    for (size_t j = 0; j < cols; ++j) {
      if (sp.colorCols[j] != colour) continue;
      const size_t end = std::min<size_t>(sp.leadindex[j + 1], sp.index.size());
      for (size_t k = sp.leadindex[j]; k < end; ++k) {
        const unsigned r = sp.index[k];
        if (r < jac.resultVars.size()) store(j, r, jac.resultVars[r]);
      }
    }
  }
}
