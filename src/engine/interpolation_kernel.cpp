#include "engine/interpolation_kernel.h"
#include "core/math_constants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

namespace velostrin {

namespace {

constexpr int32_t kDefaultKernelSize = 4096;
constexpr int32_t kDefaultZeroCrossings = 7;
constexpr int32_t kDefaultWindow = 6;
constexpr double kDefaultWindowParameter = 15.0;
constexpr int32_t kDefaultFirTaps = 10;

// A power of a negative window base with a fractional exponent is NaN; such
// a weight contributes nothing.
inline float finiteOrZero(double value) {
  const float f = static_cast<float>(value);
  return std::isnan(f) ? 0.0f : f;
}

// Window of the sinc table at distance x (r = x / K); `besselOfParameter` is
// besselI0(parameter), which the Kaiser window divides by.
double tableWindow(int32_t window, double parameter, double x, double r, int32_t zeroCrossings,
                   double besselOfParameter) {
  switch (window) {
    case 0:
      return std::pow(25.0 / 46.0 - (21.0 / 46.0) * std::cos(kPi * r + kPi), parameter);
    case 1:
      return std::pow(0.5 - 0.5 * std::cos(kPi * r + kPi), parameter);
    case 2:
      return std::pow(std::cos(kPi * r / 2.0), parameter);
    case 3:
      return r == 0.0 ? 1.0 : std::pow(std::sin(kPi * r) / (kPi * r), parameter);
    case 4:
      return std::exp(-0.5 * (r * parameter) * (r * parameter));
    case 5:
      return 1.0;
    default: {
      const double e = x / (zeroCrossings + 1);
      return besselI0(parameter * std::sqrt(std::max(0.0, 1.0 - e * e))) / besselOfParameter;
    }
  }
}

// Window of the decimation FIR at tap j of d (u in 0..1, v in -1..1).
double firWindow(int32_t window, double parameter, double u, double v) {
  switch (window) {
    case 0:
      return std::pow(0.54 - 0.46 * std::cos(2.0 * kPi * u), parameter);
    case 1:
      return std::pow(0.5 - 0.5 * std::cos(2.0 * kPi * u), parameter);
    case 2:
      // sin(pi u) = sin(pi (1 - u)): taking the smaller argument keeps the
      // window symmetric and exactly 0 at both ends.
      return std::pow(std::sin(kPi * std::min(u, 1.0 - u)), parameter);
    case 3:
      return v == 0.0 ? 1.0 : std::pow(std::sin(kPi * v) / (kPi * v), parameter);
    case 4:
      return std::exp(-0.5 * (v * parameter) * (v * parameter));
    case 5:
      return 1.0;
    default:
      return besselI0(parameter * std::sqrt(std::max(0.0, 1.0 - v * v))) / besselI0(parameter);
  }
}

void buildDecimationFir(InterpolationKernel& k, int32_t window, double parameter) {
  const int32_t d = k.firTaps;
  float sum = 0.0f;
  for (int32_t j = 0; j < d; ++j) {
    const double t = j - (d - 1) / 2.0;
    const double u = static_cast<double>(j) / (d - 1);
    const double v = 2.0 * j / (d - 1) - 1.0;
    const double arg = kPi * t / d;
    const double h = t == 0.0 ? 1.0 : std::sin(arg) / arg;
    k.decimationFir[j] = finiteOrZero(firWindow(window, parameter, u, v) * h);
    sum += k.decimationFir[j];
  }
  // Weights that vanish (or sum to almost nothing) cannot be normalised:
  // the sub-samples are then averaged.
  const float scale = 1.0f / sum;
  if (!std::isfinite(scale)) {
    for (int32_t j = 0; j < d; ++j) k.decimationFir[j] = k.firStepWeight;
    return;
  }
  for (int32_t j = 0; j < d; ++j) k.decimationFir[j] *= scale;
}

// The closed forms' constants of the FIR in k.decimationFir (see the
// header), from the float weights as the sub-sample loop sums them.
void fillDecimationMoments(InterpolationKernel& k) {
  const int32_t d = k.firTaps;
  double sum = 0.0;
  double first = 0.0;
  for (int32_t t = 0; t < d; ++t) {
    sum += k.decimationFir[t];
    first += static_cast<double>(t) * k.decimationFir[t];
  }
  const double centre = sum != 0.0 ? first / sum : 0.0;
  k.decimationSum = static_cast<float>(sum);
  k.decimationCentre = static_cast<float>(centre);
  double factorial = 1.0;
  for (int j = 0; j < kDecimationCosineTerms; ++j) {
    if (j > 0) factorial *= static_cast<double>(2 * j - 1) * (2 * j);
    double moment = 0.0;
    for (int32_t t = 0; t < d; ++t) moment += k.decimationFir[t] * std::pow((t - centre) / d, 2 * j);
    k.decimationCosine[j] = static_cast<float>((j % 2 ? -moment : moment) / factorial);
  }
}

// The phase rows a kernel gets: count 0 for none.
struct PhaseRowShape {
  int32_t count;
  int32_t stride;
  float margin;
};

constexpr size_t kRowAlignFloats = 16;  // 64 bytes

PhaseRowShape phaseRowShape(int32_t zeroCrossings, float scale) {
  PhaseRowShape shape{0, 0, 0.0f};
  // Up to 31 zero crossings: the widths the players sum from a weight array.
  if (zeroCrossings < 1 || zeroCrossings > 31) return shape;
  int exponent = 0;
  if (std::frexp(scale, &exponent) != 0.5f) return shape;  // not a power of two
  const int32_t stride = (2 * zeroCrossings + 1 + 3) / 4 * 4;
  const int64_t floats = static_cast<int64_t>(scale) * stride;
  if (floats > kMaxPhaseRowFloats) return shape;
  // A player computes |j - f| in float, then multiplies by the scale (exact,
  // a power of two) and truncates. The distance is below 2^e with 2^e >= K + 1,
  // so its rounding moves it by at most 2^(e-25): it can move the index only
  // when f * scale lies within scale * 2^(e-25) of a whole number. The
  // margin is twice that.
  int e = 0;
  while ((int64_t{1} << e) < zeroCrossings + 1) ++e;
  shape.count = static_cast<int32_t>(scale);
  shape.stride = stride;
  shape.margin = std::ldexp(scale, e - 24);
  return shape;
}

// Writes the rows behind the table (first row 64-byte aligned) and returns them.
const float* fillPhaseRows(float* table, size_t tableFloats, int32_t zeroCrossings,
                           const PhaseRowShape& shape) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(table + tableFloats);
  const uintptr_t aligned = (end + 63) & ~uintptr_t{63};
  float* rows = table + tableFloats + (aligned - end) / sizeof(float);
  const int32_t scale = shape.count;
  for (int32_t b = 0; b < shape.count; ++b) {
    float* row = rows + static_cast<size_t>(b) * static_cast<size_t>(shape.stride);
    for (int32_t t = 0; t < shape.stride; ++t) {
      const int32_t j = t - zeroCrossings;
      if (t > 2 * zeroCrossings)
        row[t] = 0.0f;
      else
        row[t] = table[j <= 0 ? -j * scale + b : j * scale - b - 1];
    }
  }
  return rows;
}

}  // namespace

namespace {

// cos(k pi / 13) for k = 1 to 6: the nodes of besselI0's sum, computed once
// (a kernel table asks for thousands of values).
const double* besselNodes() {
  static const struct Nodes {
    double of[6];
    Nodes() : of{} {
      for (int k = 1; k <= 6; ++k) of[k - 1] = std::cos(k * kPi / 13.0);
    }
  } nodes;
  return nodes.of;
}

}  // namespace

double besselI0(double x) {
  const double* nodes = besselNodes();
  double sum = std::cosh(x);
  for (int k = 0; k < 6; ++k) sum += 2.0 * std::cosh(x * nodes[k]);
  return sum / 13.0;
}

void prepareInterpolationKernel(InterpolationKernel& out, int32_t size, int32_t window, int32_t zeroCrossings,
                                double parameter, int32_t subSteps, int32_t firTaps) {
  size = std::clamp(size, kMinKernelSize, kMaxKernelSize);
  window = std::clamp(window, 0, kMaxWindowKind);
  zeroCrossings = std::clamp(zeroCrossings, 0, size / 8 - 1);
  if (!(parameter >= 0.000001)) parameter = 0.000001;
  if (parameter > 100.0) parameter = 100.0;

  out.kernelSize = size;
  out.zeroCrossings = zeroCrossings;
  out.subSteps = zeroCrossings > 0 ? std::clamp(subSteps, 1, kMaxSubSteps) : 1;
  out.subStepWeight = 1.0f / static_cast<float>(out.subSteps);

  std::fill(std::begin(out.decimationFir), std::end(out.decimationFir), 0.0f);
  if (firTaps <= 1) {
    out.firTaps = 1;
    out.firStepWeight = 1.0f;
    out.decimationFir[0] = 1.0f;
  } else {
    out.firTaps = std::min(firTaps, kMaxFirTaps);
    out.firStepWeight = 1.0f / static_cast<float>(out.firTaps);
  }

  freeSincTable(out.sincTable);
  out.sincTable = nullptr;
  out.phaseRows = nullptr;
  const int32_t k = zeroCrossings;
  out.kernelScale = static_cast<float>(size) / static_cast<float>(k + 1);
  const PhaseRowShape rows = phaseRowShape(k, out.kernelScale);
  const size_t tableFloats = static_cast<size_t>(size) + 2;
  const size_t rowFloats =
      rows.count > 0 ? static_cast<size_t>(rows.count) * static_cast<size_t>(rows.stride) + kRowAlignFloats
                     : 0;
  float* table = new float[tableFloats + rowFloats];
  table[size + 1] = 0.0f;
  const double besselOfParameter = window > 5 ? besselI0(parameter) : 1.0;
  for (int32_t i = 0; i <= size; ++i) {
    const double x = static_cast<double>(i) * (k + 1) / size;
    const double sinc = i == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    // Without zero crossings the players never read the table.
    const double r = k > 0 ? x / k : 0.0;
    table[i] =
        finiteOrZero(tableWindow(window, parameter, x, r, k, besselOfParameter) * sinc) * out.subStepWeight;
  }
  out.sincTable = table;
  out.phaseRowCount = rows.count;
  out.phaseRowStride = rows.stride;
  out.phaseRowMargin = rows.margin;
  out.phaseRowLimit = 1.0f - rows.margin;
  if (rows.count > 0) out.phaseRows = fillPhaseRows(table, tableFloats, k, rows);

  if (out.firTaps >= 2) buildDecimationFir(out, window, parameter);
  fillDecimationMoments(out);
}

namespace {

// The default kernel, computed once per loaded module; its table (the phase
// rows lie in the same block) is returned when the module is unloaded, so
// that a host loading and unloading the plug-in does not lose it each time.
struct DefaultKernelModel {
  InterpolationKernel kernel{};
  DefaultKernelModel() {
    prepareInterpolationKernel(kernel, kDefaultKernelSize, kDefaultWindow, kDefaultZeroCrossings,
                               kDefaultWindowParameter, 1, kDefaultFirTaps);
  }
  ~DefaultKernelModel() { delete[] kernel.sincTable; }
  DefaultKernelModel(const DefaultKernelModel&) = delete;
  DefaultKernelModel& operator=(const DefaultKernelModel&) = delete;
};

}  // namespace

void prepareDefaultKernel(InterpolationKernel& out) {
  // Every load starts from this kernel: it is computed once per module and
  // copied from then on (its rows placed behind the copy's own table).
  static const DefaultKernelModel holder;
  const InterpolationKernel& model = holder.kernel;
  freeSincTable(out.sincTable);
  out = model;
  const size_t tableFloats = static_cast<size_t>(model.kernelSize) + 2;
  const size_t rowFloats =
      model.phaseRows ? static_cast<size_t>(model.phaseRowCount) * static_cast<size_t>(model.phaseRowStride)
                      : 0;
  float* table = new float[tableFloats + (rowFloats ? rowFloats + kRowAlignFloats : 0)];
  std::copy(model.sincTable, model.sincTable + tableFloats, table);
  out.sincTable = table;
  out.phaseRows = nullptr;
  if (rowFloats) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(table + tableFloats);
    const uintptr_t aligned = (end + 63) & ~uintptr_t{63};
    float* rows = table + tableFloats + (aligned - end) / sizeof(float);
    std::copy(model.phaseRows, model.phaseRows + rowFloats, rows);
    out.phaseRows = rows;
  }
  // The computed taps stay in the array, but the oscillators start without
  // oversampling: one sub-sample of full weight.
  out.subSteps = 1;
  out.subStepWeight = 1.0f;
  out.firTaps = 1;
  out.firStepWeight = 1.0f;
  out.decimationFir[0] = 1.0f;
  fillDecimationMoments(out);
}

float* installInterpolationKernel(QualityState& q, InterpolationKernel& built) {
  float* old = q.sincTable;
  static_cast<InterpolationKernel&>(q) = built;
  built.sincTable = nullptr;
  built.phaseRows = nullptr;
  return old;
}

namespace {

// Kernels asked for by QUALITY lines, built once per loaded module and shared
// read-only by every instance that asks for the same values: a project opens
// one instance per track, and each would otherwise compute the same table
// from its Settings.ini. The store lives in constant-initialised statics, so
// it is usable at any point of the module's life; the module's unload frees
// the tables but keeps their addresses listed, so that freeSincTable of a
// shared table stays a no-op whenever it comes.
constexpr int kMaxSharedKernels = 16;

struct SharedKernel {
  int32_t size;
  int32_t window;
  int32_t zeroCrossings;
  int32_t subSteps;
  int32_t firTaps;
  uint64_t parameterBits;
  InterpolationKernel kernel;
};

std::mutex gSharedKernelMutex;
SharedKernel gSharedKernels[kMaxSharedKernels];
int gSharedKernelCount = 0;
bool gSharedKernelsFreed = false;

bool isSharedTableLocked(const float* table) {
  for (int i = 0; i < gSharedKernelCount; ++i)
    if (gSharedKernels[i].kernel.sincTable == table) return true;
  return false;
}

struct SharedKernelRelease {
  SharedKernelRelease() = default;
  SharedKernelRelease(const SharedKernelRelease&) = delete;
  SharedKernelRelease& operator=(const SharedKernelRelease&) = delete;
  ~SharedKernelRelease() {
    std::lock_guard<std::mutex> lock(gSharedKernelMutex);
    if (gSharedKernelsFreed) return;
    gSharedKernelsFreed = true;
    for (int i = 0; i < gSharedKernelCount; ++i) delete[] gSharedKernels[i].kernel.sincTable;
  }
};

}  // namespace

void freeSincTable(float* table) {
  if (!table) return;
  {
    std::lock_guard<std::mutex> lock(gSharedKernelMutex);
    if (isSharedTableLocked(table)) return;
  }
  delete[] table;
}

bool isSharedSincTable(const float* table) {
  if (!table) return false;
  std::lock_guard<std::mutex> lock(gSharedKernelMutex);
  return isSharedTableLocked(table);
}

void prepareSharedInterpolationKernel(InterpolationKernel& out, int32_t size, int32_t window,
                                      int32_t zeroCrossings, double parameter, int32_t subSteps,
                                      int32_t firTaps) {
  uint64_t parameterBits = 0;
  std::memcpy(&parameterBits, &parameter, sizeof parameterBits);
  freeSincTable(out.sincTable);
  out.sincTable = nullptr;
  out.phaseRows = nullptr;
  std::unique_lock<std::mutex> lock(gSharedKernelMutex);
  for (int i = 0; i < gSharedKernelCount && !gSharedKernelsFreed; ++i) {
    const SharedKernel& s = gSharedKernels[i];
    if (s.size == size && s.window == window && s.zeroCrossings == zeroCrossings && s.subSteps == subSteps &&
        s.firTaps == firTaps && s.parameterBits == parameterBits) {
      out = s.kernel;
      return;
    }
  }
  if (gSharedKernelCount == kMaxSharedKernels || gSharedKernelsFreed) {
    // A full store: this kernel is the caller's own, as before sharing.
    lock.unlock();
    prepareInterpolationKernel(out, size, window, zeroCrossings, parameter, subSteps, firTaps);
    return;
  }
  // The store is freed at the process's end; made with the first kernel
  // stored, not when the module is loaded (no code of this build's
  // instruction set runs before its entry has checked the processor).
  static SharedKernelRelease release;
  (void)release;
  // Built under the lock: a second instance asking for the same kernel on
  // another thread waits for this one instead of computing it again.
  SharedKernel& s = gSharedKernels[gSharedKernelCount];
  s = SharedKernel{size, window, zeroCrossings, subSteps, firTaps, parameterBits, InterpolationKernel{}};
  prepareInterpolationKernel(s.kernel, size, window, zeroCrossings, parameter, subSteps, firTaps);
  ++gSharedKernelCount;
  out = s.kernel;
}

void buildInterpolationKernel(QualityState& q, int32_t size, int32_t window, int32_t zeroCrossings,
                              double parameter, int32_t subSteps, int32_t firTaps) {
  InterpolationKernel built{};
  prepareInterpolationKernel(built, size, window, zeroCrossings, parameter, subSteps, firTaps);
  freeSincTable(installInterpolationKernel(q, built));
}

void buildDefaultKernel(QualityState& q) {
  InterpolationKernel built{};
  prepareDefaultKernel(built);
  freeSincTable(installInterpolationKernel(q, built));
  q.filterOversampling = 1;
  q.filterOversamplingReciprocal = 1.0f;
  q.antiAliasResonance = 0.0f;
  q.antiAliasCutoff = 0.28f;
}

void setQualityDefaults(QualityState& q) {
  q.kernelSize = kDefaultKernelSize;
  q.zeroCrossings = kDefaultZeroCrossings;
  q.sincTable = nullptr;
  q.phaseRows = nullptr;
  q.phaseRowCount = 0;
  q.phaseRowStride = 0;
  q.phaseRowMargin = 0.0f;
  q.phaseRowLimit = 0.0f;
  q.kernelScale = 0.0f;
  q.subSteps = 1;
  q.subStepWeight = 1.0f;
  q.firTaps = 1;
  q.firStepWeight = 1.0f;
  q.decimationFir[0] = 1.0f;
  fillDecimationMoments(q);
  q.filterOversampling = 1;
  q.filterOversamplingReciprocal = 1.0f;
  q.antiAliasResonance = 0.0f;
  q.antiAliasCutoff = 0.28f;
}

void freeInterpolationKernel(QualityState& q) {
  freeSincTable(q.sincTable);
  q.sincTable = nullptr;
  q.phaseRows = nullptr;
  q.phaseRowCount = 0;
}

}  // namespace velostrin
