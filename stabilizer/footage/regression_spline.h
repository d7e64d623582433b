// vlm::RegressionSpline: a quadratic B-spline curve in three dimensions over non-uniform
// knots, fitted to time-stamped 3-vectors by penalised least squares:
//
//   minimise  sum_i |y(t_i) - Y_i|^2 + lambda sum_s w_s integral over segment s of |y''|^2
//
// Segment s (knots t_s .. t_s+1, s = 2 .. n-4) uses the control points of records s, s+1,
// s+2 and the record's basis matrix (rows: powers 1, u, u^2 of the local parameter; columns:
// control points). A fit solves the sparse normal equations (A'A + P) x = A'b with BiCGSTAB
// and an incomplete-LUT preconditioner for the control points of records 2 .. n-2. A
// refinement lowers the weights w_s near the samples an outside test rejects and solves again.
//
//   vlm::RegressionSpline spline;
//   spline.setKnotsAndCoefficients(knots, Eigen::MatrixXd::Zero(3, knots.size()));
//   spline.DoFittingSpline(times, values);                 // values: 3 x N
//   spline.DoFittingSpline(times, values, rejects);        // optional refinement
//   Eigen::VectorXd y = spline.eval(t);
//
// Fewer than six knots give no segment: fits do nothing and evaluation gives (0, 0, 0).
// One thread at a time.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <Eigen/StdVector>
#include <functional>
#include <vector>

namespace vlm {

class RegressionSpline {
 public:
  typedef std::vector<double, Eigen::aligned_allocator<double>> KnotVector;
  typedef Eigen::SparseMatrix<double> SparseMatrix;

  struct Knot {
    double time = 0;
    Eigen::Vector3d coefficient = Eigen::Vector3d::Zero();
    Eigen::Matrix3d basis = Eigen::Matrix3d::Zero();
    double weight = 1.0;
  };
  typedef std::vector<Knot, Eigen::aligned_allocator<Knot>> KnotRecords;

  RegressionSpline();
  ~RegressionSpline();

  // A coefficient matrix of n columns gives record r column r; one of n - 2 columns gives
  // records 0 and 1 zero and record r >= 2 column r - 2. Every weight becomes 1.
  void setKnotsAndCoefficients(const KnotVector& knots, const Eigen::MatrixXd& coefficients);
  void initializeBasisMatrices();
  // The k x k basis matrix of segment s (Cox-de Boor in matrix form).
  Eigen::MatrixXd M(int k, int s) const;

  Eigen::VectorXd eval(double t) const;
  // The k-th time derivative; (0, 0, 0) for k > 2.
  Eigen::VectorXd evalD(double t, int k) const;
  // (j! / (j - k)!) u^(j - k) / h^k for j = 0, 1, 2 (0 for j < k, h <= 0 or k > 2).
  Eigen::VectorXd computeU(double u, int s, int k) const;
  // The 3 x 9 basis row of t over its segment's nine local variables, and their indices.
  Eigen::MatrixXd Phi(double t, int k) const;
  Eigen::VectorXi localCoefficientVectorIndices(double t) const;

  // Penalty pieces; i counts segments from the first (segment i + 2).
  Eigen::MatrixXd Vi(int i) const;
  Eigen::MatrixXd Bij(int r, int c) const;
  Eigen::MatrixXd Mi(int r) const;
  Eigen::MatrixXd segmentQuadraticIntegralDiag(const Eigen::VectorXd& w, int i, int k) const;
  SparseMatrix curveQuadraticIntegralDiagSparse(const Eigen::VectorXd& w, int k) const;

  void InitSplineTmpMatrix(const Eigen::VectorXd& times, const Eigen::Matrix3Xd& values);
  void UpdateSplineWeightMartix(int dims, int unused);
  // The full fit.
  void DoFittingSpline(const Eigen::VectorXd& times, const Eigen::Matrix3Xd& values);
  // Up to 12 refinements around the samples `rejects` flags; needs a full fit on the same
  // samples before it (without one it does nothing).
  void DoFittingSpline(const Eigen::VectorXd& times, const Eigen::Matrix3Xd& values,
                       const std::function<bool(double)>& rejects);

  const KnotRecords& knots() const { return knots_; }
  // The system of the last fit: A'A, A'b and the penalty P.
  const SparseMatrix& normalMatrix() const { return normal_; }
  const SparseMatrix& rightHandSide() const { return rhs_; }
  const SparseMatrix& penaltyMatrix() const { return penalty_; }

 private:
  int knotCount() const { return static_cast<int>(knots_.size()); }
  bool hasSegment() const { return knotCount() >= 6; }
  int fitSize() const { return 3 * (knotCount() - 3); }
  // Segment and local parameter of t (u from the unlimited time).
  int segmentOf(double t) const;
  double localParameter(double t, int s) const;
  // Solves (A'A + P) x = A'b; the coefficients stay as they are when the solver fails.
  void solve();

  KnotRecords knots_;
  double lambda_ = 1.0;
  SparseMatrix normal_;
  SparseMatrix rhs_;
  SparseMatrix penalty_;
  bool fitted_ = false;  // normal_ and rhs_ belong to the current knots
};

}  // namespace vlm
